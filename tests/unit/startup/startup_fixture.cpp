/*
 * Builds the application on an in-process runtime and drives it for the start-up tests. The
 * constructor gives each test an empty folder of its own and points the probe at it; files a test
 * wants found at start-up are written between that and start(). start() wires the tray base, the
 * notification plugin and the set-up together and runs them, after which the helpers read windows
 * and navigations from the probe. Those helpers need start() to have succeeded.
 */
#include "startup_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "webhost/host.h"
#include "webhost/setup_host.h"
#include "framework/notification.h"
#include "traybase/tray_base.h"
#include "traybase/tray_base_state.h"
#include "traybase/window_state.h"

namespace startup_test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Startup::Startup() {
  // A parameterised test's name holds a '/': one folder per test all the
  // same, so that removing it removes everything the test made.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  root = std::filesystem::temp_directory_path() /
         ("lumenbox-startup-" + std::to_string(::getpid()) + "-" + name);
  // An earlier run that ended early under the same process id and test name may have left files
  // that would pass for this test's own.
  std::filesystem::remove_all(root);
  data_dir = root / "data" / "com.lumenbox.desktop.photos.companion";
  std::filesystem::create_directories(data_dir);
  probe.set_app_data_dir(data_dir);
  probe.set_download_dir(root / "Downloads");
}

Startup::~Startup() {
  // The cookie poll ends at its next wake-up.
  if (app_handle) traybase::set_app_quitting(*app_handle, true);
  std::filesystem::remove_all(root);
}

void Startup::start(std::vector<std::string> args) {
  webhost::HostConfig config{"Lumenbox", "https://www.icloud.com/photos"};
  fw::AppContext context;
  context.product_name = "Lumenbox";
  context.identifier = "com.lumenbox.desktop.photos.companion";
  // The icon is 32 by 32 pixels at four bytes each; without one the set-up fails when it makes the
  // tray icon.
  context.default_window_icon = {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0xff)};

  fw::Builder builder;
  traybase::attach_tray_base(builder);
  builder.plugin(fw::notification_plugin());
  builder.setup([config](fw::AppHandle& app) { return webhost::setup_host(app, config); });
  builder.on_window_event(traybase::on_main_window_event);
  auto built = builder.build(std::move(context), probe.runtime(), std::move(args));
  ASSERT_TRUE(built.ok()) << built.error();
  application.emplace(std::move(built).value());
  app_handle.emplace(application->handle());
  if (before_setup) before_setup(*app_handle);
  probe.start(webhost::on_run_event);
  probe.run_pending();
}

fw::testing::WindowState& Startup::main_window() {
  auto* window = probe.window("main");
  if (window == nullptr) throw std::runtime_error("no main window");
  return *window;
}

bool Startup::wait_for_home_page() {
  // The rounds are bounded so that a start-up that never navigates fails instead of hanging, and
  // there are several because a round may serve some other task first.
  for (int round = 0; round < 20 && main_window().navigations.empty(); ++round)
    probe.wait_and_run(250);
  return !main_window().navigations.empty();
}

std::string Startup::home_url_via_refresh() {
  // The start-up's own navigation home must not pass for the refresh's.
  if (!wait_for_home_page()) return "(no start-up navigation)";
  auto before = main_window().navigations.size();
  app().emit("tray:action", "refresh");
  probe.run_pending();
  auto& navigations = main_window().navigations;
  // Only a navigation added since the count was taken is the refresh's; otherwise back() would
  // return the start-up's URL and hide a refresh that did nothing.
  return navigations.size() > before ? navigations.back() : std::string("(none)");
}

}  // namespace startup_test
