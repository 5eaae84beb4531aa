#include "webhost/setup_host.h"

#include <chrono>
#include <functional>

#include "framework/i18n.h"
#include "traybase/before_quit.h"
#include "traybase/settings_store.h"
#include "traybase/tray/tray_icon.h"
#include "traybase/tray_base_state.h"
#include "traybase/window_state.h"
#include "webhost/desktop_look.h"
#include "webhost/home_url.h"
#include "webhost/offline_recovery.h"
#include "webhost/page_handlers.h"
#include "webhost/page_menu.h"
#include "webhost/page_scripts.h"
#include "webhost/page_zoom.h"
#include "webhost/service_region.h"
#include "webhost/shortcuts.h"
#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_read_ahead.h"
#include "webhost/session/cookie_tasks.h"
#include "webhost/session/private_folder.h"
#include "webhost/url_parts.h"

namespace webhost {
namespace {

constexpr const char* user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/26.0 Safari/605.1.15";
// The in-page title bar: 28 px high, four 46 px buttons at its right end,
// pressed through the window whatever the page does.
constexpr fw::DragBand title_bar{28, 4 * title_bar_button_width, title_bar_button_width};

// The loading page says the look's line in the user's language.
std::string loading_page(const std::string& text) {
  if (fw::text_language() == "en") return "index.html";
  return "index.html?text=" + url_escaped(text) + "&lang=" + url_escaped(fw::text_language());
}

std::string start_url_or_fallback(const HostConfig& config) {
  if (url_host(config.start_url)) return config.start_url;
  return "https://" + std::string(global_web_host);
}

// Reading the cookie file may wait on the keyring (a locked keyring's prompt,
// a Secret Service that does not answer); the home page must not. Past this
// bound from the read's start the stored preference decides.
constexpr std::chrono::milliseconds region_lookup_bound{300};

std::optional<std::string> preferred_host(const fw::AppHandle& app,
                                          std::chrono::steady_clock::time_point region_deadline) {
  if (auto host = session::region_host_read_ahead(app, region_deadline)) return std::string(*host);
  auto stored = traybase::read_extra_string(app, "icloudHost");
  if (!stored) return std::nullopt;
  auto host = canonical_service_host(*stored);
  if (!host) return std::nullopt;
  return std::string(*host);
}

std::string choose_home_url(const fw::AppHandle& app, const std::string& start,
                            std::chrono::steady_clock::time_point region_deadline) {
  auto host = preferred_host(app, region_deadline);
  if (!host) return start;
  auto moved = with_host(start, *host);
  if (!moved) return start;
  save_host_preference(app, *host);
  return *moved;
}

// The data folder holds the sign-in and the browser's own data: the user's
// only, also when an older run left it open to others.
void make_data_folder_private(const fw::AppHandle& app) {
  if (auto data = app.app_data_dir()) (void)session::ensure_private_folder(data.value());
}

std::filesystem::path browser_data_folder(const fw::AppHandle& app) {
  auto data = app.app_data_dir();
  std::filesystem::path folder = data ? data.value() : std::filesystem::path(".");
  folder /= "webview";
  (void)session::ensure_private_tree(folder);
  return folder;
}

// Decided on the restore's thread once the cookie file's read answers, or
// the bound passed: the window need not wait for it.
std::function<std::string()> home_url_decision(const fw::AppHandle& app, SharedHomeUrl home,
                                               std::string start,
                                               std::chrono::steady_clock::time_point region_deadline) {
  return [app, home = std::move(home), start = std::move(start), region_deadline] {
    std::string url = choose_home_url(app, start, region_deadline);
    std::lock_guard guard(home->lock);
    home->url = url;
    return url;
  };
}

void apply_frameless_look(fw::Window& window) {
  (void)window.set_decorations(false);
  (void)window.set_shadow(true);
}

void reset_opacity(const fw::AppHandle& app) {
  (void)traybase::set_opacity(app, 1.0);  // the window turns opaque either way
  traybase::set_window_opacity(app, 1.0);
}

std::string strip_quotes(std::string text) {
  auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

void listen_for_tray_actions(fw::AppHandle& app, const SharedHomeUrl& home) {
  app.listen("tray:action", [app, home](const nlohmann::json& payload) {
    std::string id = strip_quotes(payload.is_string() ? payload.get<std::string>() : payload.dump());
    if (id == "refresh") {
      load_home_url(app, read_home_url(*home));
    } else if (id == "sign-out") {
      session::sign_out_task(app, read_home_url(*home), [app] { clear_host_preference(app); });
    }
  });
}

}  // namespace

traybase::TrayBaseConfig tray_base_config(const HostConfig& config) {
  traybase::TrayBaseConfig tray;
  tray.app_name = config.title;
  tray.extra_items = {{"refresh", _("Refresh")}, {"sign-out", _("Sign Out")}};
  tray.default_settings = {{"opacity", 1.0}};
  tray.show_hide_item = false;
  tray.show_always_on_top_item = false;
  return tray;
}

fw::Status setup_host(fw::AppHandle& app, const HostConfig& config) {
  make_data_folder_private(app);
  // The keyring's round trip and the decryption run while the window comes up.
  session::start_reading_cookies_ahead(app);
  const auto region_deadline = std::chrono::steady_clock::now() + region_lookup_bound;
  if (auto tray = traybase::init_tray_base(app, tray_base_config(config)); !tray) return tray;
  // The first frame has the scheme the desktop last named; its answer now
  // comes later and is applied then.
  const fw::Appearance appearance = stored_appearance(app);
  app.set_appearance(appearance);
  follow_desktop_appearance(app);

  auto home = std::make_shared<HomeUrl>();
  const std::string start = start_url_or_fallback(config);
  // Until the stored sign-in's region is known: the stored preference's.
  home->url = choose_home_url(app, start, std::chrono::steady_clock::time_point::min());
  auto decide_home_url = home_url_decision(app, home, start, region_deadline);

  fw::WindowOptions options;
  options.label = traybase::default_main_window_label;
  options.page = loading_page(loading_look(appearance).text);
  options.title = config.title;
  options.width = 1280;
  options.height = 800;
  options.resizable = true;
  options.visible = false;
  options.user_agent = user_agent;
  options.data_dir = browser_data_folder(app);
  options.shadow = true;
  options.drag_band = title_bar;
  options.first_frame = loading_look(appearance);
  options.init_scripts = page_init_scripts();
  options.on_page_load = page_load_handler(app, home);
  options.on_navigation = navigation_handler(app, home);
  options.on_download = download_handler(app, config.title);
  options.on_new_window = new_window_handler(app, home);
  options.refuse_navigation = chrome_address_gate();
  options.script_channel = fw::ScriptChannel{window_chrome_channel, window_chrome_world};
  options.on_script_message = window_chrome_handler(app, home);
  options.on_band_button = title_bar_button_handler(app, home);
  options.style_sheets = page_style_sheets(appearance);
  options.on_key = shortcut_key_handler(app);
  options.on_wheel = zoom_wheel_handler(app);
  options.on_context_menu = fit_page_menu;
  options.spelling_languages = desktop_spelling_languages();
  install_load_recovery(app, options, home);

  auto window = app.create_window(std::move(options));
  if (!window) return std::move(window).take_error();

  apply_frameless_look(window.value());
  restore_page_zoom(app, window.value());
  (void)window.value().set_background_color(window_background(appearance));
  (void)window.value().set_page_background_color(window_background(appearance));

  if (auto tray = traybase::install_tray(app, config.title); !tray) return tray;
  traybase::restore_window_state(app);
  reset_opacity(app);
  if (auto main = app.window(traybase::default_main_window_label)) apply_frameless_look(*main);

  // The tray's Quit and the update installation save the sign-in through this.
  traybase::set_before_quit_hook(app, [](fw::AppHandle app) { session::persist_now(app); });
  // The first navigation to the service: after the stored cookies are back.
  session::restore_task(app, window.value(), std::move(decide_home_url));
  listen_for_tray_actions(app, home);
  return {};
}

}  // namespace webhost
