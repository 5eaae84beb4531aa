#pragma once
// Where a download goes and what its notification says.
//
// Names come from the web (the engine's proposal, the URL), so only a plain
// final name component is ever used: the chosen path never leaves the
// Downloads folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace webhost {

inline constexpr std::string_view default_download_name = "download";
// The environment variable naming the user's home, the parent of the
// fallback Downloads folder.
inline constexpr const char* profile_env_var = "HOME";
inline constexpr int max_download_number = 9999;
// Room left for " (9999)" within the usual 255-byte limit of a file name.
inline constexpr std::size_t max_download_name_bytes = 200;

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The user's Downloads folder when known; otherwise "{HOME}/Downloads", or
// "./Downloads" when HOME is not set either.
std::filesystem::path downloads_folder(const std::optional<std::filesystem::path>& known_folder,
                                       const EnvLookup& env);

struct DownloadTarget {
  std::filesystem::path path;
  // The plain name and all numbered names 1..9999 exist: `path` is the
  // existing file with the plain name, which the download must not touch.
  bool all_names_taken = false;
};

// Creates `folder` (a failure is ignored) and picks a free name in it: the
// file name of `proposed`, else the URL's last path segment (still
// percent-encoded), else "download"; a taken name becomes
// "{stem} ({n})[.{extension}]" with the first free n in 1..9999.
DownloadTarget choose_download_path(const std::filesystem::path& folder,
                                    const std::filesystem::path& proposed, std::string_view url);

// A name from the web made safe to show and to store: control and
// bidirectional-control characters taken out, leading and trailing dots and
// spaces trimmed (no hidden files), and at most max_download_name_bytes,
// cut at a character boundary with the extension kept. Empty when nothing
// is left.
std::string clean_download_name(std::string_view name);

// The plain name a download is given before any number is added: the file
// name of `proposed`, else the URL's last path segment (still
// percent-encoded), else "download", each cleaned first.
std::string download_file_name(const std::filesystem::path& proposed, std::string_view url);

// Picks a free name as choose_download_path does and creates it as an empty
// file (exclusively, never through a link), so no other download can be given
// the same name before this one is written. A name that turns out taken when
// it is created is passed over for the next free one. Fails, creating and
// changing nothing, when every name is taken or the file cannot be created.
fw::Result<std::filesystem::path> reserve_download_path(const std::filesystem::path& folder,
                                                        const std::filesystem::path& proposed,
                                                        std::string_view url);

struct DownloadNotification {
  std::string title;
  std::string body;
};

// The file's name as a notification shows it: "file" when the path has no
// usable file name.
std::string shown_download_name(const std::optional<std::filesystem::path>& path);

// The notification texts for a finished download; the file is named "file"
// when the path has no usable file name.
DownloadNotification download_notification(std::string_view app_title,
                                           const std::optional<std::filesystem::path>& final_path,
                                           bool success);

}  // namespace webhost
