#pragma once
// When the main window is visible, and showing, hiding, keeping on top and
// opacity.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace traybase {

struct MainWindowFlags {
  std::atomic<bool> main_window_active{false};
  std::atomic<bool> main_window_shown_once{false};
  std::atomic<bool> initial_show_requested{false};
};

// The flags of this process, created on first use.
std::shared_ptr<MainWindowFlags> main_window_flags(const fw::AppHandle& app);

std::optional<fw::Window> find_main_window(const fw::AppHandle& app);

void show_main_window(const fw::AppHandle& app);
void hide_main_window(const fw::AppHandle& app);
void show_main_window_now(const fw::AppHandle& app);
void hide_main_window_now(const fw::AppHandle& app);
// Closing the main window: hidden into the tray where a host shows the tray
// icon, else minimised, so that it stays one click away in the task list.
void close_main_window(const fw::AppHandle& app);
void close_main_window_now(const fw::AppHandle& app);

void set_main_window_always_on_top(const fw::AppHandle& app, bool on);
bool apply_native_opacity(fw::Window& window, double opacity);
void set_window_opacity(const fw::AppHandle& app, double opacity);
// The page-style script for an opacity: empty text removes the page's own fade.
std::string page_opacity_script(std::optional<double> opacity);

void restore_window_state(const fw::AppHandle& app);
// Looks again 150 ms, 550 ms and 1750 ms after it is started, on the loop's
// timers, and shows a window whose first show was lost.
void initial_show_watchdog(const fw::AppHandle& app);

bool has_start_minimised_switch(const std::vector<std::string>& args);
bool start_hidden(const fw::AppHandle& app);

void on_main_page_load(fw::AppHandle& app, fw::Window& window, const fw::PageLoadEvent& event);
void on_main_window_event(fw::AppHandle& app, fw::Window& window, fw::WindowEvent& event);

}  // namespace traybase
