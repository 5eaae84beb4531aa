/*
 * Fills the framework's application context from data built into the program: names, one window,
 * the front end's root, icons and updater settings. build_app_context registers the resource
 * bundle before load_window_icon looks anything up in it. A missing or wrongly sized icon throws,
 * which the context thread in main.cpp catches and main turns into exit code 101.
 */
#include "app/app_context.h"

#include <gio/gio.h>

#include <mutex>
#include <stdexcept>

extern "C" void lumenbox_resources_register_resource(void);

namespace app {
namespace {

constexpr const char* resource_prefix = "/com/lumenbox/desktop/photos/companion";

// The window icon's further sizes: a panel's, and the doubles of a HiDPI screen.
constexpr int more_icon_sizes[] = {16, 22, 24, 48, 64};

fw::Icon load_window_icon(int side) {
  const std::string name = std::to_string(side) + "x" + std::to_string(side);
  std::string path = std::string(resource_prefix) + "/icons/" + name + ".rgba";
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) throw std::runtime_error("window icon " + name + " is not compiled in");
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  // The pixels are copied before the unref, because data points into memory that bytes keeps
  // alive.
  fw::Icon icon{side, side, std::vector<std::uint8_t>(data, data + size)};
  g_bytes_unref(bytes);
  // Four bytes per pixel: side 32 needs 32 * 32 * 4 = 4096. The cast comes first so that the whole
  // product is computed in size_t.
  if (icon.rgba.size() != static_cast<std::size_t>(side) * side * 4u)
    throw std::runtime_error("window icon " + name + " has the wrong size");
  return icon;
}

}  // namespace

fw::UpdaterConfig updater_config() {
  // An empty address configures no endpoint: the updater then reports itself unavailable.
  std::string endpoint = LUMENBOX_UPDATE_ENDPOINT;
  fw::UpdaterConfig config;
  if (!endpoint.empty()) config.endpoints.push_back(std::move(endpoint));
  config.pubkey = LUMENBOX_UPDATE_PUBKEY;
  config.install_updates = LUMENBOX_INSTALL_UPDATES;
  config.bundle_type = LUMENBOX_BUNDLE_TYPE;
  return config;
}

fw::AppContext build_app_context() {
  static std::once_flag registered;
  // One registration serves the whole process, however many contexts are built and from whichever
  // thread.
  std::call_once(registered, lumenbox_resources_register_resource);

  fw::AppContext context;
  context.product_name = product_name;
  context.identifier = identifier;
  context.package = {"lumenbox", version, "Lumenbox contributors", "Lumenbox for Linux"};
  context.windows.push_back({"main", "index.html", product_name, 1280, 800, false});
  context.resource_root = std::string(resource_prefix) + "/src";
  context.default_window_icon = load_window_icon(32);
  for (int side : more_icon_sizes) context.more_window_icons.push_back(load_window_icon(side));
  context.updater = updater_config();
  return context;
}

}  // namespace app
