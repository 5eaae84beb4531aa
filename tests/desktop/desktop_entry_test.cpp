// The window belongs to its menu entry: docks and task switchers match the
// program's window to the installed desktop entry by its X11 class (the
// entry's StartupWMClass) or by its application id (the entry's file name),
// and show the entry's name and icon for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/desktop/desktop_fixture.h"

namespace desktop {
namespace {

// The value of `key` in the entry's [Desktop Entry] group, "" when absent.
std::string entry_value(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

TEST_F(DesktopTest, WindowMatchesTheDesktopEntryByClassAndApplicationId) {
  const std::filesystem::path entry_path = LUMENBOX_DESKTOP_ENTRY;
  const std::string entry = read_text(entry_path);
  ASSERT_FALSE(entry.empty()) << entry_path;
  EXPECT_EQ(entry_path.filename().string(), std::string(app_id) + ".desktop");
  EXPECT_EQ(entry_value(entry, "Name"), window_title);
  EXPECT_EQ(entry_value(entry, "Icon"), app_id);

  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value()) << "no window shown";

  const auto wm_class = x_->strings(*window, "WM_CLASS");
  ASSERT_EQ(wm_class.size(), 2u) << "WM_CLASS is not an instance and a class";
  EXPECT_EQ(wm_class[1], entry_value(entry, "StartupWMClass"));
  EXPECT_EQ(x_->strings(*window, "_GTK_APPLICATION_ID"), std::vector<std::string>{app_id});
}

}  // namespace
}  // namespace desktop
