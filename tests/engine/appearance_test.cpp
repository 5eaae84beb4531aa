// The desktop's colour scheme in the real engine, read from the real
// xdg-desktop-portal with its GTK backend (GNOME's gsettings behind it, as a
// GNOME desktop has them): the page and the title bar in the desktop's
// scheme at start, a change on the desktop followed live without a reload,
// the loading look dark from the window's first frame on a dark desktop,
// and high contrast in the title bar.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "framework/appearance.h"
#include "tests/engine/drawn_window.h"
#include "tests/engine/engine_world.h"
#include "webhost/desktop_look.h"
#include "webhost/page_scripts.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* title = "appearance test";
constexpr const char* portal_program = "/usr/libexec/xdg-desktop-portal";
constexpr const char* portal_backend = "/usr/libexec/xdg-desktop-portal-gtk";

// The page tells what it sees at its load and at every change of its
// colour scheme, with an id that a reload would change.
const std::string reporting_page = R"(<!doctype html><html><head><title>page</title></head>
<body style="background:#303030;color:#eee">The page<script>
const id = String(Math.random());
let reports = 0;
function report(why) {
  requestAnimationFrame(() => {
    const bar = document.getElementById('icloud-win-chrome');
    fetch('/report', {method: 'POST', body: JSON.stringify({
      why, id, count: ++reports,
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
      bar: bar ? getComputedStyle(bar).backgroundColor : ''})});
  });
}
addEventListener('load', () => report('load'));
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => report('change'));
</script></body></html>)";

// GNOME's own setting, written as GNOME's settings do (through dconf),
// which the portal's GTK backend reads and follows.
bool set_gnome_color_scheme(const char* value) {
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "GSETTINGS_BACKEND", "dconf", TRUE);
  const gchar* argv[] = {"gsettings", "set", "org.gnome.desktop.interface", "color-scheme", value, nullptr};
  gint status = -1;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, nullptr, nullptr, &status, nullptr);
  g_strfreev(env);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// The portal starts on the bus's demand, as on a desktop, with the
// environment of a GNOME session: its GTK backend, settings through dconf.
bool prepare_real_portal(const char* scheme) {
  if (!std::filesystem::exists(portal_program) || !std::filesystem::exists(portal_backend)) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariantBuilder env;
  g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&env, "{ss}", "GSETTINGS_BACKEND", "dconf");
  g_variant_builder_add(&env, "{ss}", "XDG_CURRENT_DESKTOP", "GNOME");
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                                g_variant_new("(a{ss})", &env), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return set_gnome_color_scheme(scheme);
}

// The main window as the program builds it, in the appearance known at start.
// `follow_desktop` off: only the test decides the appearance (a desktop's
// answer arriving late would undo the test's own).
fw::Status open_main_window(fw::AppHandle& app, const fw::Appearance& known, const std::string& url = {},
                            bool follow_desktop = true) {
  app.set_appearance(known);
  auto options = engine::window_options("main");
  options.title = title;
  options.init_scripts = webhost::page_init_scripts();
  options.script_channel = fw::ScriptChannel{webhost::window_chrome_channel, webhost::window_chrome_world};
  options.style_sheets = webhost::page_style_sheets(known);
  options.first_frame = webhost::loading_look(known);
  auto window = app.create_window(std::move(options));
  if (!window) return std::move(window).take_error();
  (void)window.value().set_background_color(webhost::window_background(known));
  (void)window.value().set_page_background_color(webhost::window_background(known));
  if (follow_desktop) webhost::follow_desktop_appearance(app);
  if (!url.empty()) (void)window.value().navigate(url);
  return {};
}

json last_report(const engine::TestServer& server) {
  return json::parse(server.body_of("/report"), nullptr, false);
}

bool wait_for_scheme(const fw::AppHandle& app, fw::ColorScheme scheme) {
  return engine::wait_until([&] { return app.appearance().scheme == scheme; });
}

struct SchemeCase {
  const char* gnome_value;
  fw::ColorScheme scheme;
  bool page_dark;
  const char* bar;
};

// The toolkit's own settings file of the world's user: GTK reads it at start.
void set_toolkit_prefers_dark() {
  const char* config = g_get_user_config_dir();
  ASSERT_TRUE(config != nullptr && std::string(config).find("lumenbox-world") != std::string::npos)
      << "only inside the test world";
  std::filesystem::create_directories(std::filesystem::path(config) / "gtk-3.0");
  ASSERT_TRUE(g_file_set_contents((std::filesystem::path(config) / "gtk-3.0" / "settings.ini").c_str(),
                                  "[Settings]\ngtk-application-prefer-dark-theme=1\n", -1, nullptr));
}

void check_page_at_start(const SchemeCase& c) {
  if (!prepare_real_portal(c.gnome_value)) GTEST_SKIP() << "xdg-desktop-portal-gtk is not installed";
  engine::TestServer server;
  server.route("/page", engine::page(reporting_page));
  const int code = engine::run_app([&](fw::AppHandle& app) { return open_main_window(app, {}); },
                                   [&](fw::AppHandle app) {
                                     ASSERT_TRUE(wait_for_scheme(app, c.scheme)) << "the portal's answer";
                                     auto window = app.window("main");
                                     ASSERT_TRUE(window.has_value());
                                     ASSERT_TRUE(window->navigate(server.url("/page")).ok());
                                     ASSERT_TRUE(engine::wait_until([&] { return last_report(server).is_object(); }));
                                     const json seen = last_report(server);
                                     EXPECT_EQ(seen["why"], "load");
                                     EXPECT_EQ(seen["dark"], c.page_dark) << seen.dump();
                                     EXPECT_EQ(seen["bar"], c.bar) << seen.dump();
                                   });
  EXPECT_EQ(code, 0);
}

TEST(EngineAppearance, PageAndBarAreDarkAtStartWhenThePortalPrefersDark) {
  check_page_at_start({"prefer-dark", fw::ColorScheme::dark, true, "rgb(18, 18, 18)"});
}

// Light from the portal wins over a toolkit that prefers dark by itself.
TEST(EngineAppearance, PageAndBarAreLightAtStartWhenThePortalPrefersLight) {
  set_toolkit_prefers_dark();
  check_page_at_start({"prefer-light", fw::ColorScheme::light, false, "rgb(245, 245, 247)"});
}

TEST(EngineAppearance, ADesktopChangeReachesTheOpenPageWithoutAReload) {
  if (!prepare_real_portal("prefer-light")) GTEST_SKIP() << "xdg-desktop-portal-gtk is not installed";
  engine::TestServer server;
  server.route("/page", engine::page(reporting_page));
  const int code = engine::run_app(
      [&](fw::AppHandle& app) { return open_main_window(app, {}); },
      [&](fw::AppHandle app) {
        ASSERT_TRUE(wait_for_scheme(app, fw::ColorScheme::light));
        auto window = app.window("main");
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(window->navigate(server.url("/page")).ok());
        ASSERT_TRUE(engine::wait_until([&] { return last_report(server).is_object(); }));
        const json before = last_report(server);
        ASSERT_EQ(before["dark"], false);

        const auto changed_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(set_gnome_color_scheme("prefer-dark"));
        ASSERT_TRUE(engine::wait_until([&] { return last_report(server)["why"] == "change"; }))
            << server.body_of("/report");
        const auto latency =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - changed_at);
        ::testing::Test::RecordProperty("change_to_page_ms", static_cast<int>(latency.count()));
        std::printf("the page followed the desktop's change after %lld ms\n",
                    static_cast<long long>(latency.count()));
        const json after = last_report(server);
        EXPECT_EQ(after["dark"], true);
        EXPECT_EQ(after["bar"], "rgb(18, 18, 18)");
        EXPECT_EQ(after["id"], before["id"]) << "the page was not reloaded";
        int loads = 0;
        for (const auto& [path, dest] : server.requests()) loads += path == "/page";
        EXPECT_EQ(loads, 1);

        // And back: "no preference" on a light toolkit is the light look.
        ASSERT_TRUE(set_gnome_color_scheme("default"));
        ASSERT_TRUE(engine::wait_until([&] { return last_report(server)["dark"] == false; }));
        EXPECT_EQ(last_report(server)["bar"], "rgb(245, 245, 247)");
        EXPECT_EQ(app.appearance().scheme, fw::ColorScheme::no_preference);
      });
  EXPECT_EQ(code, 0);
}

// The share of the window's pixels that are light (every channel at 0xe0 or
// more), and of those in the page's own colour, as GTK draws the window.
struct Shot {
  double light = 0;
  double page = 0;
};

Shot shoot(GtkWidget* window) {
  Shot shot;
  long light = 0;
  long page = 0;
  const long pixels = engine::for_each_drawn_pixel(window, [&](std::uint32_t rgb) {
    if ((rgb >> 16 & 0xff) >= 0xe0 && (rgb >> 8 & 0xff) >= 0xe0 && (rgb & 0xff) >= 0xe0) ++light;
    if (rgb == 0x303030u) ++page;
  });
  if (pixels == 0) return shot;
  shot.light = static_cast<double>(light) / pixels;
  shot.page = static_cast<double>(page) / pixels;
  return shot;
}

struct Shots {
  std::mutex lock;
  int frames = 0;
  double most_light = 0;
  bool page_seen = false;
};

gboolean on_frame(GtkWidget* window, GdkFrameClock*, gpointer data) {
  auto* shots = static_cast<Shots*>(data);
  const Shot shot = shoot(window);
  std::lock_guard guard(shots->lock);
  ++shots->frames;
  if (shot.light > shots->most_light) shots->most_light = shot.light;
  if (shot.page > 0.5) {
    shots->page_seen = true;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

TEST(EngineAppearance, NoFrameBetweenTheWindowsMapAndThePageIsLightOnADarkDesktop) {
  if (!prepare_real_portal("prefer-dark")) GTEST_SKIP() << "xdg-desktop-portal-gtk is not installed";
  engine::TestServer server;
  // The page takes a while, as the service does: the loading look shows.
  server.route("/page", engine::page(reporting_page));
  auto shots = std::make_shared<Shots>();
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        // The scheme the last run kept, as the program starts with it.
        if (auto opened = open_main_window(app, {fw::ColorScheme::dark, false}, server.url("/page")); !opened)
          return opened;
        GtkWidget* window = engine::toplevel_titled(title);
        if (window == nullptr) return fw::fail("test", "no window");
        // From the first frame on: the window is shown at creation.
        gtk_widget_add_tick_callback(window, on_frame, shots.get(), nullptr);
        return {};
      },
      [&](fw::AppHandle app) {
        ASSERT_TRUE(engine::wait_until([&] {
          std::lock_guard guard(shots->lock);
          return shots->page_seen;
        })) << "the page was never drawn";
        std::lock_guard guard(shots->lock);
        EXPECT_GT(shots->frames, 1);
        // The loading text's own glyphs are the only light pixels.
        EXPECT_LT(shots->most_light, 0.01) << "a frame was light over " << shots->most_light << " of the window";
        EXPECT_EQ(app.appearance().scheme, fw::ColorScheme::dark);
      });
  EXPECT_EQ(code, 0);
}

// A first start on a dark desktop: nothing kept, so the window comes up in
// the light look, and turns dark as soon as the portal has answered.
TEST(EngineAppearance, TheLoadingLookTurnsDarkWhenThePortalAnswersAfterTheWindowIsUp) {
  if (!prepare_real_portal("prefer-dark")) GTEST_SKIP() << "xdg-desktop-portal-gtk is not installed";
  const int code = engine::run_app([&](fw::AppHandle& app) { return open_main_window(app, {}); },
                                   [&](fw::AppHandle app) {
                                     ASSERT_TRUE(wait_for_scheme(app, fw::ColorScheme::dark));
                                     EXPECT_TRUE(engine::wait_until([&] {
                                       std::promise<double> share;
                                       (void)app.post([&] {
                                         GtkWidget* window = engine::toplevel_titled(title);
                                         share.set_value(window ? 1.0 - shoot(window).light : 0.0);
                                       });
                                       return share.get_future().get() > 0.99;
                                     })) << "the look stays light";
                                   });
  EXPECT_EQ(code, 0);
}

// The program's offline page, as it ships, in each look.
TEST(EngineAppearance, TheOfflinePageFollowsTheSchemeAndTheContrast) {
  gchar* offline = nullptr;
  ASSERT_TRUE(g_file_get_contents(LUMENBOX_SOURCE_DIR "/src/offline.html", &offline, nullptr, nullptr));
  engine::TestServer server;
  server.route("/offline", engine::page(offline));
  g_free(offline);
  const struct {
    fw::Appearance appearance;
    const char* background;
  } looks[] = {
      {{fw::ColorScheme::dark, false}, "rgb(28, 28, 30)"},
      {{fw::ColorScheme::dark, true}, "rgb(0, 0, 0)"},
      {{fw::ColorScheme::light, true}, "rgb(255, 255, 255)"},
      {{fw::ColorScheme::no_preference, false}, "rgb(245, 245, 247)"},
  };
  const int code = engine::run_app(
      [&](fw::AppHandle& app) { return open_main_window(app, {}, server.url("/offline"), false); },
      [&](fw::AppHandle app) {
        auto window = app.window("main");
        ASSERT_TRUE(window.has_value());
        for (const auto& look : looks) {
          std::promise<void> applied;
          (void)app.post([&] {
            webhost::apply_appearance(app, look.appearance);
            applied.set_value();
          });
          applied.get_future().wait();
          EXPECT_TRUE(engine::wait_until([&] {
            (void)window->eval(
                "fetch('/report', {method: 'POST', body: getComputedStyle(document.body).backgroundColor})");
            return server.body_of("/report") == look.background;
          })) << fw::color_scheme_name(look.appearance.scheme) << (look.appearance.high_contrast ? " high" : "")
              << ": " << server.body_of("/report");
        }
      });
  EXPECT_EQ(code, 0);
}

TEST(EngineAppearance, HighContrastGivesTheBarPlainBlackAndWhite) {
  engine::TestServer server;
  server.route("/page", engine::page(reporting_page));
  const int code = engine::run_app(
      [&](fw::AppHandle& app) { return open_main_window(app, {fw::ColorScheme::light, false}); },
      [&](fw::AppHandle app) {
        auto window = app.window("main");
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(window->navigate(server.url("/page")).ok());
        ASSERT_TRUE(engine::wait_until([&] { return last_report(server).is_object(); }));
        EXPECT_EQ(last_report(server)["bar"], "rgb(245, 245, 247)");
        // Contrast up and the scheme dark together, as a desktop may switch them.
        std::promise<void> applied;
        (void)app.post([&] {
          webhost::apply_appearance(app, {fw::ColorScheme::dark, true});
          applied.set_value();
        });
        applied.get_future().wait();
        // The page's scheme changes at once; the bar's colours come with the
        // style sheet, asked for again until they are there.
        EXPECT_TRUE(engine::wait_until([&] {
          (void)window->eval("report('poll')");
          return last_report(server)["bar"] == "rgb(0, 0, 0)";
        })) << last_report(server).dump();
        EXPECT_EQ(last_report(server)["dark"], true);
      });
  EXPECT_EQ(code, 0);
}

}  // namespace
