#pragma once
// The notification-area icon of the application with its context menu.
//
// A Tray is a cheap, copyable handle usable from any thread: called on the
// main thread an operation runs at once, from another thread it is posted to
// the main thread (and runs on the calling thread when posting fails).
// Menu and icon events arrive on the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/result.h"

namespace fw {

class AppHandle;

struct TrayMenuItem {
  enum class Kind { item, check, separator };
  Kind kind = Kind::item;
  std::string id;     // what the menu handler receives; empty for a separator
  std::string label;
  bool enabled = true;
  bool checked = false;  // check items only

  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// A flat menu, top to bottom.
struct TrayMenu {
  std::vector<TrayMenuItem> items;

  friend bool operator==(const TrayMenu&, const TrayMenu&) = default;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, context_menu, scroll };
  enum class Button { left, middle, right };
  enum class ButtonState { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  ButtonState state = ButtonState::up;
  int x = 0, y = 0;  // screen position, when the desktop tells it
};

using TrayMenuHandler = std::function<void(AppHandle&, const std::string& item_id)>;
using TrayIconHandler = std::function<void(AppHandle&, const TrayIconEvent&)>;

struct TrayOptions {
  std::string id;
  Icon icon;
  // The picture at further sizes; the panel picks the one that fits.
  std::vector<Icon> more_icons;
  // The icon's name in the desktop's icon theme, when it is installed there:
  // the panel then draws it from the theme at any size.
  std::string icon_name;
  std::string tooltip;
  TrayMenu menu;
  // The menu opens on a left click too, instead of a click event.
  bool menu_on_left_click = false;
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

namespace detail {
struct TrayCore;
}

class Tray {
 public:
  explicit Tray(std::shared_ptr<detail::TrayCore> core);

  const std::string& id() const;
  // Replaces the whole menu; the desktop is told to draw it again.
  Status set_menu(TrayMenu menu) const;
  // An invisible icon leaves the notification area altogether.
  Status set_visible(bool visible) const;

 private:
  std::shared_ptr<detail::TrayCore> core_;
};

}  // namespace fw
