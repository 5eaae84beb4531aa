#pragma once
// The user's view of running downloads: one notification per download,
// updated in place while it runs, with a Cancel action, and replaced by the
// outcome at the end; and the dock's bar for all of them. Main thread only.
#include <string>

#include "framework/app.h"

namespace webhost {

// The action a successful download's notification offers.
inline constexpr const char* show_in_folder_action = "show-in-folder";
// The action that stops a running download.
inline constexpr const char* cancel_download_action = "cancel";

// A download's progress (DownloadEvent::Kind::progress).
void show_download_progress(const fw::AppHandle& app, const fw::DownloadEvent& event);

// A download ended (DownloadEvent::Kind::finished): its outcome replaces its
// progress, or shows on its own when there was none.
void show_download_outcome(const fw::AppHandle& app, const std::string& title, const fw::DownloadEvent& event);

}  // namespace webhost
