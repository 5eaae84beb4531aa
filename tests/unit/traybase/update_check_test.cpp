// The update check's reports when the updater cannot be had or the feed
// cannot be asked: lines, events, and boxes for interactive checks only.
#include "traybase/updater/updater.h"

#include <gtest/gtest.h>

#include "traybase/tray_base_state.h"
#include "update_check_fixture.h"

namespace traybase::updater {
namespace {

using update_check::CheckedApp;
using update_check::context_with;
using nlohmann::json;

// The project's public key, as compiled in by default.
constexpr const char* project_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUUxMTQ3MUU4MDdGMDgwMwpSV1FEQ0grQUhrY1JucTdTSDU5b0p2UWlO"
    "WS9hVjFEQjl5MUlKekhwWlpYajdMK01kN0RlcTllUQo=";

// Without a detail the payload still carries the key, as a JSON null, so status("checking") does
// not equal an object that lacks "detail".
json status(const char* word, json detail = nullptr) { return {{"status", word}, {"detail", detail}}; }

TEST(UpdateCheck, WithoutAnEndpointTheUpdaterIsUnavailable) {
  // The fields are the endpoints, the public key, whether installation is allowed and the bundle
  // kind. Only the empty endpoint list stands in the way here.
  CheckedApp checked(context_with({{}, project_key, true, "tar"}));
  const std::string error = "updater: no endpoints configured";

  auto interactive = checked.check(true);
  EXPECT_EQ(interactive.lines, std::vector<std::string>{"[updater] unavailable: " + error});
  EXPECT_EQ(interactive.statuses, std::vector<json>{status("error", error)});  // no "checking" first
  ASSERT_EQ(interactive.boxes.size(), 1u);
  EXPECT_EQ(interactive.boxes[0].first, "lumenbox \u2014 Check for Updates");
  EXPECT_EQ(interactive.boxes[0].second, "Could not check for updates.\n\n" + error);

  // The same application can be checked again because check() clears the statuses and counts boxes
  // from a new baseline. The mode changes the boxes alone: line and event stay equal.
  auto background = checked.check(false);
  EXPECT_EQ(background.lines, interactive.lines);
  EXPECT_EQ(background.statuses, interactive.statuses);
  EXPECT_TRUE(background.boxes.empty());
}

TEST(UpdateCheck, ABrokenKeyMakesTheUpdaterUnavailable) {
  // The endpoint is well formed, so the error can only come from the key. The line says
  // "unavailable", not "check failed", as the updater was never obtained.
  CheckedApp checked(context_with({{"https://releases.lumenbox.test/latest.json"}, "not a key", true, "tar"}));
  auto outcome = checked.check(false);
  EXPECT_EQ(outcome.lines, std::vector<std::string>{"[updater] unavailable: pubkey: not base64"});
  EXPECT_EQ(outcome.statuses, std::vector<json>{status("error", "pubkey: not base64")});
}

TEST(UpdateCheck, AFeedThatCannotBeAskedIsACheckErrorUnderTheTraysName) {
  // http is refused before any connection is made: no network needed.
  CheckedApp checked(context_with({{"http://releases.lumenbox.test/latest.json?v={{current_version}}"}, project_key,
                                   false, ""}));
  TrayBaseConfig tray;
  // Once the tray state exists, its name heads the box: "Lumenbox" here, against the package name
  // "lumenbox" in the first test.
  tray.app_name = "Lumenbox";
  ASSERT_TRUE(init_tray_base(checked.app(), tray).ok());

  auto outcome = checked.check(true);
  ASSERT_EQ(outcome.lines.size(), 1u);
  // The placeholder in the endpoint is filled with the running version, 2.0.7 by default from
  // context_with, before the address is reported.
  const std::string prefix = "[updater] check failed: fetch http://releases.lumenbox.test/latest.json?v=2.0.7: ";
  EXPECT_TRUE(outcome.lines[0].starts_with(prefix)) << outcome.lines[0];
  // What follows the prefix is not spelled out here, so the error is cut from the line, and the
  // event and the box must repeat it exactly.
  const std::string error = outcome.lines[0].substr(std::string("[updater] check failed: ").size());
  EXPECT_EQ(outcome.statuses, (std::vector<json>{status("checking"), status("error", error)}));
  ASSERT_EQ(outcome.boxes.size(), 1u);
  EXPECT_EQ(outcome.boxes[0].first, "Lumenbox \u2014 Check for Updates");
  EXPECT_EQ(outcome.boxes[0].second, "Could not check for updates.\n\n" + error);
  EXPECT_FALSE(app_quitting(checked.app()));
}

TEST(UpdateCheck, InstallationFollowsTheBuildOption) {
  // The temporary application lives until the end of the full expression, so the handle from app()
  // is still valid during the call.
  EXPECT_TRUE(installation_allowed(CheckedApp(context_with({{}, "", true, "deb"})).app()));
  EXPECT_FALSE(installation_allowed(CheckedApp(context_with({{}, "", false, ""})).app()));
}

}  // namespace
}  // namespace traybase::updater
