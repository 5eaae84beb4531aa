// The tray menu rebuilt after a toggle: building it from the tray state and
// the settings, handing it to the icon, and the icon's work for the panel
// (what changed, and the layout GetLayout answers with).
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "framework/dbus/dbus_menu.h"
#include "framework/dbus/status_notifier_item.h"
#include "framework/testing/test_runtime.h"
#include "traybase/tray/tray_icon.h"
#include "traybase/tray/tray_menu.h"
#include "traybase/tray_base_state.h"

namespace {

namespace fs = std::filesystem;

// The program's tray on the test runtime, in a scratch folder.
struct TrayApp {
  TrayApp() {
    std::string pattern = (fs::temp_directory_path() / "tray-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    probe.set_app_data_dir(folder);
    fw::AppContext context;
    context.product_name = "Lumenbox";
    context.package.version = "2.0.7";
    context.default_window_icon = {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0xff)};
    auto built = fw::Builder{}
                     .setup([](fw::AppHandle& app) -> fw::Status {
                       traybase::TrayBaseConfig config;
                       config.app_name = "Lumenbox";
                       config.extra_items = {{"refresh", "Refresh"}, {"sign-out", "Sign Out"}};
                       config.show_hide_item = false;
                       config.show_always_on_top_item = false;
                       if (auto state = traybase::init_tray_base(app, config); !state) return state;
                       return traybase::install_tray(app, "Lumenbox");
                     })
                     .build(context, probe.runtime(), {});
    application.emplace(std::move(built).value());
    app.emplace(application->handle());
    probe.start();
  }
  ~TrayApp() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
  fw::testing::Probe probe;
  std::optional<fw::Application> application;
  std::optional<fw::AppHandle> app;
};

void BM_BuildTrayMenu(benchmark::State& state) {
  TrayApp tray;
  for (auto _ : state) {
    auto menu = traybase::build_tray_menu(*tray.app);
    benchmark::DoNotOptimize(menu);
  }
}
BENCHMARK(BM_BuildTrayMenu)->Unit(benchmark::kMicrosecond);

void BM_RefreshTrayMenu(benchmark::State& state) {
  TrayApp tray;
  for (auto _ : state) {
    fw::Status refreshed = traybase::refresh_tray_menu(*tray.app);
    if (!refreshed.ok()) state.SkipWithError(refreshed.error().c_str());
  }
}
BENCHMARK(BM_RefreshTrayMenu)->Unit(benchmark::kMicrosecond);

// The icon's side of a toggle: the changed check mark for the panel, and the
// whole layout the panel then asks for.
void BM_PanelMenuAfterToggle(benchmark::State& state) {
  TrayApp tray;
  auto off = traybase::build_tray_menu(*tray.app).value();
  auto on = off;
  for (auto& item : on.items)
    if (item.id == "start-minimised") item.checked = true;
  bool flip = false;
  for (auto _ : state) {
    const auto& before = flip ? on : off;
    const auto& after = flip ? off : on;
    flip = !flip;
    GVariant* changes = g_variant_ref_sink(fw::dbus::menu_property_changes(before, after));
    GVariant* layout = g_variant_ref_sink(fw::dbus::menu_layout(after, 0, -1, {}));
    benchmark::DoNotOptimize(layout);
    g_variant_unref(changes);
    g_variant_unref(layout);
  }
}
BENCHMARK(BM_PanelMenuAfterToggle)->Unit(benchmark::kMicrosecond);

}  // namespace
