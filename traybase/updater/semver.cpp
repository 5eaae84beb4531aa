/*
 * Parses semantic versions strictly and orders them by precedence. parse_version cuts the text
 * from the back, build part first, then pre-release, then the three numbers, and gives nothing at
 * the first malformed piece. compare_versions relies on that strictness, since its shortcut for
 * numeric identifiers needs them free of leading zeros.
 */
#include "traybase/updater/semver.h"

#include <algorithm>
#include <charconv>

namespace traybase::updater {
namespace {

// Empty text is refused explicitly, because all_of holds for an empty range.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero, within range.
std::optional<unsigned long long> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned long long value = 0;
  // A value too large for unsigned long long sets `error`, so it is refused and not wrapped.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty parts are kept, so that callers can refuse them: "1.2." gives "1", "2" and "".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    // The longer number is the larger: 9 sorts before 10, which a text comparison would reverse.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  if (a_number != b_number) return a_number ? -1 : 1;  // numbers sort first
  return a.compare(b);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  // The build part goes first because it may hold a '-' itself: "1.2.3+a-b" has no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!identifier_chars(part)) return std::nullopt;
    version.build = build;
    text = text.substr(0, plus);
  }
  // Only the first '-' separates: "1.0.0-rc-1.2" has the identifiers "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
      if (all_digits(part) && !number(part)) return std::nullopt;  // leading zero
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Build parts are not compared, so 0 does not mean equal texts.
int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release sorts before its release: 1.0.0-rc.1 is below 1.0.0.
  if (a.prerelease.empty() || b.prerelease.empty())
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i)
    if (int order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0) return order < 0 ? -1 : 1;
  // With all shared identifiers equal, the shorter list is lower: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace traybase::updater
