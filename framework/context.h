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

struct AppContext {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowEntry> windows;
  // GResource folder that holds the local pages ("/…/src"), served to web views.
  std::string resource_root;
  Icon default_window_icon;
};

// The name the program goes by: its package name, else its product name.
inline std::string program_name(const AppContext& context) {
  return context.package.name.empty() ? context.product_name : context.package.name;
}

}  // namespace fw
