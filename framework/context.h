#pragma once
// The compiled configuration as the application sees it at run time.
#include <cstdint>
#include <string>
#include <vector>

namespace fw {

struct WindowEntry {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  bool create_automatically = false;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row by row
};

// Where the updater finds releases and how it may install them.
struct UpdaterConfig {
  // Release feed addresses, tried in order; may hold {{current_version}},
  // {{target}}, {{arch}} and {{bundle_type}}.
  std::vector<std::string> endpoints;
  // Base64 of the two-line minisign public-key file downloads must be signed with.
  std::string pubkey;
  // Whether a found update is downloaded and installed (release builds).
  bool install_updates = false;
  // How the running program was packaged: "deb", "tar", or "" (not packaged).
  std::string bundle_type;
};

struct AppContext {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowEntry> windows;
  // GResource folder that holds the local pages ("/…/src"), served to web views.
  std::string resource_root;
  Icon default_window_icon;
  // The same picture at further sizes, for desktops that draw it at
  // others (a panel's 16 to 24 px, a HiDPI screen's doubles).
  std::vector<Icon> more_window_icons;
  UpdaterConfig updater;
};

// The name the program goes by: its package name, else its product name.
inline std::string program_name(const AppContext& context) {
  return context.package.name.empty() ? context.product_name : context.package.name;
}

}  // namespace fw
