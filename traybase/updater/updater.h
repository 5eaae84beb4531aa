#pragma once
// Update checks: the background one at start and every 24 hours, the
// interactive one from the tray, what each reports ("updater:status",
// "[updater]" lines, message boxes), and the installation with its restart.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace traybase::updater {

inline constexpr std::chrono::hours update_interval{24};
// The first background check waits this long: loading the HTTPS library and
// the feed's TLS handshake would otherwise compete with the window and its
// page for the processor and for the dynamic loader's lock while they start.
inline constexpr std::chrono::seconds first_check_delay{5};

// Starts the thread "updater": after `first_check_delay` a background check,
// then one every `update_interval` after the previous one ended, for the
// whole run.
void start_update_thread(const fw::AppHandle& app);

// Starts an interactive check on a worker thread of its own and returns at once.
void start_interactive_check(const fw::AppHandle& app);

// One check, run to its end on the calling thread (never the main thread).
// `interactive` shows message boxes and reports "checking".
void check_for_updates(const fw::AppHandle& app, bool interactive);

// Emits "updater:status" with {"status": status, "detail": detail or null}.
void emit_updater_status(const fw::AppHandle& app, std::string_view status,
                         std::optional<std::string> detail);

// Queues an information message box to the main thread; does not wait.
void show_info_dialog(const fw::AppHandle& app, const std::string& title, const std::string& body);

// Whether a found update is installed (release builds) or only reported.
bool installation_allowed(const fw::AppHandle& app);

}  // namespace traybase::updater
