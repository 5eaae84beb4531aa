/*
 * Registers the tray library's plugins and its page-load hook on the application builder, and
 * makes a second launch show the main window of the running program.
 */
#include "traybase/tray_base.h"

#include "framework/autostart.h"
#include "framework/url_opener.h"
#include "traybase/window_state.h"

namespace traybase {

fw::Builder& attach_tray_base(fw::Builder& builder) {
  builder.plugin(fw::url_opener_plugin({.handle_links = true}));
  builder.plugin(fw::single_instance_plugin(
      [](fw::AppHandle& app, const std::vector<std::string>&, const std::string&) {
        show_main_window(app);
      }));
  builder.plugin(fw::autostart_plugin());
  builder.on_page_load(on_main_page_load);
  return builder;
}

}  // namespace traybase
