#include "webhost/download_naming.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <system_error>
#include <unordered_set>

#include "framework/i18n.h"
#include "webhost/url_parts.h"

namespace webhost {
namespace {

bool is_utf8(std::string_view text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

// A name that stays a single entry of the folder it is joined to.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Characters that reorder or hide text: a name must read as it is stored.
bool is_bidi_control(gunichar c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool is_control(gunichar c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string_view trim_dots_and_spaces(std::string_view name) {
  const std::size_t first = name.find_first_not_of(". ");
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(". ") - first + 1);
}

// The longest start of `text` of at most `limit` bytes that ends on a
// character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::optional<std::string> last_url_segment(std::string_view url) {
  const std::optional<std::string> path = url_encoded_path(url);
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  return path->substr(path->rfind('/') + 1);
}

}  // namespace

std::string clean_download_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const char* start = name.data() + at;
    const gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(name.size() - at));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Not UTF-8: the byte is kept as it is, unless it is a control.
      if (!is_control(static_cast<unsigned char>(*start))) kept.push_back(*start);
      ++at;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(g_utf8_next_char(start) - start);
    if (!is_control(c) && !is_bidi_control(c)) kept.append(start, length);
    at += length;
  }
  const std::string_view trimmed = trim_dots_and_spaces(kept);
  if (trimmed.size() <= max_download_name_bytes) return std::string(trimmed);

  // Too long for the file system: the stem is cut, the extension stays.
  const std::size_t dot = trimmed.rfind('.');
  const std::string_view extension =
      dot == std::string_view::npos || trimmed.size() - dot > max_download_name_bytes / 2
          ? std::string_view{}
          : trimmed.substr(dot);
  const std::string_view stem = trimmed.substr(0, trimmed.size() - extension.size());
  std::string cut(trim_dots_and_spaces(utf8_prefix(stem, max_download_name_bytes - extension.size())));
  if (cut.empty()) return std::string(trim_dots_and_spaces(utf8_prefix(trimmed, max_download_name_bytes)));
  return cut.append(extension);
}

std::string download_file_name(const std::filesystem::path& proposed, std::string_view url) {
  const std::string proposed_name = clean_download_name(proposed.filename().string());
  if (is_plain_name(proposed_name)) return proposed_name;
  const std::optional<std::string> segment = last_url_segment(url);
  if (segment) {
    const std::string segment_name = clean_download_name(*segment);
    if (is_plain_name(segment_name)) return segment_name;
  }
  return std::string(default_download_name);
}

namespace {

// Nothing at all is there, not even a dangling link the engine would follow.
bool is_free(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) != 0;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using NameSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Names in `folder` that begin with `prefix`; nothing when it cannot be listed.
std::optional<NameSet> names_starting_with(const std::string& folder,
                                                                  std::string_view prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  NameSet names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.substr(0, prefix.size()) == prefix) names.emplace(name);
  }
  ::closedir(dir);
  return names;
}

struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};

// Split at the last "."; a name whose only "." is its first character has
// no extension.
NameParts split_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return {is_utf8(name) ? name : std::string(default_download_name), std::nullopt};
  }
  std::string stem = name.substr(0, dot);
  std::string extension = name.substr(dot + 1);
  NameParts parts{is_utf8(stem) ? std::move(stem) : std::string(default_download_name),
                  std::nullopt};
  if (is_utf8(extension)) parts.extension = std::move(extension);
  return parts;
}

}  // namespace

std::filesystem::path downloads_folder(const std::optional<std::filesystem::path>& known_folder,
                                       const EnvLookup& env) {
  if (known_folder) return *known_folder;
  const std::optional<std::string> home = env ? env(profile_env_var) : std::nullopt;
  return std::filesystem::path(home ? *home : std::string(".")) / "Downloads";
}

DownloadTarget choose_download_path(const std::filesystem::path& folder,
                                    const std::filesystem::path& proposed, std::string_view url) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);

  const std::string name = download_file_name(proposed, url);
  const std::filesystem::path candidate = folder / name;
  if (is_free(candidate.string())) return {candidate, false};

  std::filesystem::path parent = candidate.parent_path();
  if (parent.empty()) parent = ".";
  const NameParts parts = split_name(name);

  // One buffer, rewritten after the fixed prefix for each number.
  const std::string parent_text = parent.string();
  const std::string name_prefix = parts.stem + " (";
  std::string probe = (parent / name_prefix).string();
  const std::size_t prefix_size = probe.size();
  const std::size_t name_start = prefix_size - name_prefix.size();

  // A probe costs a system call; once a few numbers are taken, one listing
  // of the folder rules out the taken ones and only the rest are probed.
  constexpr int probes_before_listing = 8;
  std::optional<NameSet> listed;
  for (int n = 1; n <= max_download_number; ++n) {
    char digits[8];
    const auto written = std::to_chars(digits, digits + sizeof digits, n);
    probe.resize(prefix_size);
    probe.append(digits, written.ptr).append(")");
    if (parts.extension) probe.append(".").append(*parts.extension);

    if (n == probes_before_listing + 1) listed = names_starting_with(parent_text, name_prefix);
    if (listed && listed->contains(std::string_view(probe).substr(name_start))) continue;
    if (is_free(probe)) return {std::filesystem::path(probe), false};
  }
  return {candidate, true};
}

fw::Result<std::filesystem::path> reserve_download_path(const std::filesystem::path& folder,
                                                        const std::filesystem::path& proposed,
                                                        std::string_view url) {
  // Each lost race means one more name exists, so the attempts are bounded
  // by the number of names there are.
  for (int attempt = 0; attempt <= max_download_number + 1; ++attempt) {
    const DownloadTarget target = choose_download_path(folder, proposed, url);
    if (target.all_names_taken) {
      return fw::fail("reserve download name", "every name for " +
                                                   target.path.filename().string() + " is taken");
    }
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
    if (fd >= 0) {
      ::close(fd);
      return target.path;
    }
    if (errno != EEXIST) {
      return fw::fail("reserve download name", target.path.string() + ": " + std::strerror(errno));
    }
  }
  return fw::fail("reserve download name", "names kept being taken in " + folder.string());
}

std::string shown_download_name(const std::optional<std::filesystem::path>& path) {
  std::string name = path ? path->filename().string() : std::string();
  // TRANSLATORS: what a notification calls a downloaded file whose name is not known.
  if (name.empty() || name == "." || name == ".." || !is_utf8(name)) name = _("file");
  return name;
}

DownloadNotification download_notification(std::string_view app_title,
                                           const std::optional<std::filesystem::path>& final_path,
                                           bool success) {
  const std::string name = shown_download_name(final_path);
  if (success)
    return {fw::fill(_("{title} download complete"), "title", app_title),
            fw::fill(_("{name} saved to Downloads"), "name", name)};
  return {fw::fill(_("{title} download failed"), "title", app_title),
          fw::fill(_("Could not download {name}"), "name", name)};
}

}  // namespace webhost
