// The program in the user's language: with German chosen (LANGUAGE=de, as
// a German desktop session sets it beside its locale), the tray menu a panel
// reads over dbusmenu, and the offline page and the title bar a screen reader
// reads over the accessibility bus, are German.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/screen_reader.h"
#include "tests/desktop/tray_host.h"
#include "tests/desktop/tray_panel.h"

namespace desktop {
namespace {

class GermanTest : public ServiceTest {
 protected:
  void SetUp() override {
    ::setenv("LANGUAGE", "de", 1);
    ::unsetenv("NO_AT_BRIDGE");
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    const char* control = std::getenv("SERVICE_CONTROL");
    ASSERT_NE(control, nullptr) << "no SERVICE_CONTROL: run inside tests/service/service-world.sh";
    control_ = control;
  }
  void TearDown() override {
    if (!control_.empty()) tell_service("");
    ServiceTest::TearDown();
  }

  // A word to the stand-in server (tests/service/service.py); "" mends it.
  void tell_service(const std::string& word) {
    std::ofstream(control_, std::ios::trunc) << (word.empty() ? "" : word + "\n");
  }

  // Every text of the page in the window, as a screen reader reads them in
  // order: paragraphs' words and controls' names.
  std::vector<std::string> page_texts(AtspiAccessible* app) {
    std::vector<std::string> texts;
    auto document = find_node(app, [](AtspiAccessible* node) { return role_of(node) == "document web"; });
    if (!document) return texts;
    find_node(document.get(), [&](AtspiAccessible* node) {
      const std::string role = role_of(node);
      std::string text;
      if (role == "paragraph") text = text_of(node);
      if (role == "push button" || role == "landmark") text = name_of(node);
      if (!text.empty()) texts.push_back(text);
      return false;
    });
    return texts;
  }

  std::string control_;
};

TEST_F(GermanTest, TheTrayMenuIsGerman) {
  auto tray_host = start_tray_host(log_dir_);
  ASSERT_TRUE(tray_host.has_value()) << "no tray host";
  auto& program = launch({});
  TrayPanel panel;
  const std::string name = TrayPanel::item_name(program.pid());
  ASSERT_TRUE(eventually([&] { return panel.has_owner(name); }, 30s)) << "the tray item never came on the bus";
  const std::vector<std::string> expected = {
      "Lumenbox anzeigen", "", "Minimiert starten", "", "Aktualisieren", "Abmelden", "",
      "Nach Aktualisierungen suchen", "Version " LUMENBOX_VERSION, "Beenden"};
  std::vector<std::string> labels;
  EXPECT_TRUE(eventually(
      [&] {
        labels.clear();
        if (auto menu = panel.menu(name))
          for (const auto& entry : *menu) labels.push_back(entry.label);
        return labels == expected;
      },
      10s))
      << "the menu reads: " << testing::PrintToString(labels);
}

TEST_F(GermanTest, TheOfflinePageAndTheTitleBarAreGerman) {
  tell_service("refuse");
  auto& program = launch({});
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value()) << "no window shown";
  ASSERT_EQ(atspi_init(), 0) << "libatspi did not start";
  AccessibleNode app;
  ASSERT_TRUE(eventually([&] { return (app = application_of(program.pid())) != nullptr; }, 20s))
      << "the program is not on the accessibility bus";

  // The page's line, its hint and its button, then the title bar over it.
  const std::vector<std::string> offline = {"Der Dienst ist nicht erreichbar",
                                            "Lumenbox versucht es von selbst erneut.",
                                            "Erneut versuchen",
                                            "Fenster",
                                            "Aktualisieren",
                                            "Minimieren",
                                            "Maximieren",
                                            "Schließen"};
  std::vector<std::string> texts;
  EXPECT_TRUE(eventually([&] { return (texts = page_texts(app.get())) == offline; }, 30s))
      << "the offline page reads: " << testing::PrintToString(texts);
  // It says its language, for the screen reader's voice.
  std::string locale;
  EXPECT_TRUE(eventually(
      [&] {
        auto line = find_node(app.get(), [](AtspiAccessible* node) { return role_of(node) == "paragraph"; });
        const gchar* said = line ? atspi_accessible_get_object_locale(line.get(), nullptr) : nullptr;
        locale = said ? said : "";
        return locale.rfind("de", 0) == 0;
      },
      10s))
      << "the offline page's line is in language \"" << locale << "\"";

  // The service back: its page, under the same German bar.
  tell_service("");
  ASSERT_TRUE(eventually([&] { return shows_service_page(*window); }, 30s)) << "the service did not come back";
  const std::vector<std::string> bar(offline.begin() + 3, offline.end());
  EXPECT_TRUE(eventually(
      [&] {
        texts = page_texts(app.get());
        return texts.size() > bar.size() && std::equal(bar.rbegin(), bar.rend(), texts.rbegin()) &&
               std::find(texts.begin(), texts.end(), offline.front()) == texts.end();
      },
      30s))
      << "the service's page reads: " << testing::PrintToString(texts);
}

}  // namespace
}  // namespace desktop
