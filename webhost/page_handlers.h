#pragma once
// The main window's page-load, navigation, download and new-window handlers,
// and the window-chrome actions they perform.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "webhost/chrome_action.h"
#include "webhost/home_url.h"

namespace webhost {

fw::PageLoadHandler page_load_handler(const fw::AppHandle& app, SharedHomeUrl home);
fw::NavigationHandler navigation_handler(const fw::AppHandle& app, SharedHomeUrl home);
fw::DownloadHandler download_handler(const fw::AppHandle& app, std::string title);
fw::NewWindowHandler new_window_handler(const fw::AppHandle& app, SharedHomeUrl home);
// The title bar's presses, as its script posts them on its channel.
fw::ScriptMessageHandler window_chrome_handler(const fw::AppHandle& app, SharedHomeUrl home);
// The title bar's buttons are this wide; the window takes pointer presses
// on them by where they land, before the page could swallow them.
inline constexpr int title_bar_button_width = 46;
fw::BandButtonHandler title_bar_button_handler(const fw::AppHandle& app, SharedHomeUrl home);
// Refuses the title bar's address before anything of it is sent.
fw::NavigationGate chrome_address_gate();

void perform_chrome_action(const fw::AppHandle& app, ChromeAction action, std::string home_url);
void apply_window_action(const fw::AppHandle& app, ChromeAction action);
void load_home_url(const fw::AppHandle& app, const std::string& url);

}  // namespace webhost
