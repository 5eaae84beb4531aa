#pragma once
// The cookie file "cookies.json" in the application data folder: found,
// read, written whole through a temporary file, and emptied. Its content is
// protected at rest; the folder the file lies in names the application, and
// so the key that protects it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"
#include "webhost/session/stored_cookie.h"

namespace fw {
class AppHandle;
}

namespace webhost::session {

inline constexpr std::string_view cookie_file_name = "cookies.json";

// Error "app_data_dir: {error}" when the data folder cannot be resolved.
fw::Result<std::filesystem::path> cookie_file_path(const fw::AppHandle& app);
// Error "mkdir: {error}". The folders it creates are the user's only.
fw::Status create_cookie_folder(const std::filesystem::path& path);

// The file's cookies, or why they cannot be had: "read cookies.json: {error}",
// "unprotect cookies.json: …" (another key, or altered), "parse cookies.json: …".
fw::Result<std::vector<StoredCookie>> read_stored_cookies(const std::filesystem::path& path);
// What the file holds as far as it can be had now. `unavailable`: the file is
// there but cannot be opened now (it cannot be read, or its key may be in a
// keyring that is locked or does not answer); it must not be overwritten.
// `damaged`: it can never be opened (altered, another key, not a list).
struct CookieFileContent {
  enum class State { missing, opened, unavailable, damaged } state = State::missing;
  std::vector<StoredCookie> cookies;  // when opened
  std::string why;                    // when unavailable or damaged
  bool keyring_locked = false;        // unavailable because the keyring's item is locked
};
CookieFileContent open_cookie_file(const std::filesystem::path& path);

// Nothing for a missing, unreadable, foreign, damaged or empty file.
std::optional<std::vector<StoredCookie>> load_stored_cookies(const std::filesystem::path& path);
// Writes through "{stem}.tmp.{pid}" beside the file, then renames it over
// the file. Writes in one process never interleave. Errors: the serialiser's
// or the key's own text, "write tmp: {error}", "rename: {error}".
fw::Status write_stored_cookies(const std::filesystem::path& path,
                                const std::vector<StoredCookie>& cookies);
// Overwrites the file in place with the empty list; "write cookies.json: {error}".
// When no key can be had (a locked keyring), the file is removed instead:
// signed out, nothing of the sign-in may stay.
fw::Status reset_cookie_file(const std::filesystem::path& path);

// The mainland-China web host when the file holds a sign-in cookie on a
// mainland-China domain, otherwise nothing.
std::optional<std::string> persisted_region_host(const fw::AppHandle& app);
std::optional<std::string> persisted_region_host_at(const std::filesystem::path& path);
// The same answer for cookies already read.
std::optional<std::string> region_host_of(const std::vector<StoredCookie>& cookies);

std::filesystem::path cookie_temp_path(const std::filesystem::path& path);
// The application identifier that names the file's key: its folder's name.
std::string cookie_app_id(const std::filesystem::path& path);

}  // namespace webhost::session
