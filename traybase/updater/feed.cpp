/*
 * Fills an endpoint template in for this platform and turns the document served there into a
 * Release. Platform feeds both steps: its values replace the placeholders, and platform_keys turns
 * them into the names under which parse_feed looks for the download, the more specific one first.
 * Parsing stops at the first fault, so the caller gets either a Release with a version, url and
 * signature, or an error. The signature is only read here, not verified.
 */
#include "traybase/updater/feed.h"

#include <glib.h>

#include <memory>

#include <nlohmann/json.hpp>

namespace traybase::updater {
namespace {

// The machine the compiler built for, named as `uname -m` names it.
constexpr const char* build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that itself contains the placeholder
  // is not expanded again and the loop comes to an end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A text member: its value, "" when absent; an error when of another type.
fw::Result<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  // A JSON null counts as absent, so "notes": null reads as an empty text. A number or an object
  // is an error instead of being converted.
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return fw::fail("feed", std::string("\"") + key + "\" is not a text");
  return found->get<std::string>();
}

// "url" and "signature" of a download entry, both required.
fw::Status read_download(const nlohmann::json& entry, std::string_view where, Release& release) {
  if (!entry.is_object()) return fw::fail("feed", std::string(where) + " is not an object");
  FW_TRY_VALUE(url, text_member(entry, "url"));
  FW_TRY_VALUE(signature, text_member(entry, "signature"));
  // text_member gives the same empty text for an absent and an empty member, so both are refused
  // here. The release is changed only after both values have passed.
  if (url.empty()) return fw::fail("feed", std::string(where) + " has no \"url\"");
  if (signature.empty()) return fw::fail("feed", std::string(where) + " has no \"signature\"");
  release.url = std::move(url);
  release.signature = std::move(signature);
  return {};
}

}  // namespace

Platform this_platform(std::string bundle_type) { return Platform{"linux", build_arch(), std::move(bundle_type)}; }

std::vector<std::string> platform_keys(const Platform& platform) {
  std::string base = platform.target + "-" + platform.arch;
  // An x86_64 build packaged as "deb" gives "linux-x86_64-deb", then "linux-x86_64".
  if (platform.bundle_type.empty()) return {base};
  return {base + "-" + platform.bundle_type, base};
}

std::string release_file_name(const Platform& platform, std::string_view package, std::string_view version) {
  const std::string name(package);
  if (platform.bundle_type == "deb") {
    static constexpr std::pair<std::string_view, std::string_view> debian_arch[] = {
        {"x86_64", "amd64"}, {"aarch64", "arm64"}, {"i686", "i386"}, {"armv7", "armhf"}};
    // A machine missing from the table keeps its own name: x86_64 becomes amd64, riscv64 stays
    // riscv64.
    std::string arch = platform.arch;
    for (auto [machine, debian] : debian_arch)
      if (arch == machine) arch = debian;
    std::string deb_version(version);
    // Only the pre-release's "-": build metadata keeps its own.
    const std::size_t plus = deb_version.find('+');
    // 1.2.0-beta.1+build-7 becomes 1.2.0~beta.1+build-7, while 1.2.0+build-7 stays as it is
    // because its first dash lies behind the plus. Without a plus the position is npos, so a dash
    // anywhere counts as before it. Only the first dash changes: 1.2.0-rc-1 becomes 1.2.0~rc-1.
    if (const std::size_t dash = deb_version.find('-'); dash != std::string::npos && dash < plus) deb_version[dash] = '~';
    return name + "_" + deb_version + "_" + arch + ".deb";
  }
  return name + "-" + std::string(version) + "-" + platform.target + "-" + platform.arch + ".tar.gz";
}

std::string expand_endpoint(std::string endpoint, std::string_view current_version, const Platform& platform) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", current_version},
      {"target", platform.target},
      {"arch", platform.arch},
      {"bundle_type", platform.bundle_type},
  };
  for (auto [name, value] : values) {
    // Values go in as they are, without escaping. Percent-encoding allows hex digits in either
    // case, so both spellings are tried; one that mixes the cases is left alone.
    replace_all(endpoint, "{{" + std::string(name) + "}}", value);
    replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(endpoint, "%7b%7b" + std::string(name) + "%7d%7d", value);
  }
  return endpoint;
}

bool is_rfc3339(const std::string& text) {
  // The shape: "YYYY-MM-DDThh:mm:ss", a fraction, then "Z" or "+hh:mm"/"-hh:mm".
  auto digits_at = [&](std::size_t at, std::size_t count) {
    // A range that runs past the end is simply false, so callers can ask about any position
    // without checking the length first.
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  };
  constexpr std::string_view date_time = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < date_time.size()) return false;
  for (std::size_t i = 0; i < date_time.size(); ++i) {
    const char want = date_time[i];
    const char have = text[i];
    const bool fits = want == 'd'   ? digits_at(i, 1)
                      : want == 'T' ? (have == 'T' || have == 't' || have == ' ')
                                    : have == want;
    if (!fits) return false;
  }
  std::size_t at = date_time.size();
  if (at < text.size() && text[at] == '.') {
    // A dot needs at least one digit after it. The loop then leaves "at" on the first character of
    // the zone.
    if (!digits_at(++at, 1)) return false;
    while (digits_at(at, 1)) ++at;
  }
  const std::string_view zone = std::string_view(text).substr(at);
  // The length is tested before the indexing, so a short or empty zone never reaches zone[0] or
  // zone[3].
  const bool zone_fits = zone == "Z" || zone == "z" ||
                         (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(at + 1, 2) &&
                          zone[3] == ':' && digits_at(at + 4, 2));
  if (!zone_fits) return false;
  // The shape is right; GLib checks the ranges (month 13, 25 o'clock, 30 February).
  // RFC 3339 lets "T" and "Z" be lower case or the "T" a space; GLib wants them as ISO 8601 writes them.
  std::string iso = text;
  // Index 10 is the separator: "YYYY-MM-DD" takes up 0 to 9.
  iso[10] = 'T';
  if (iso.back() == 'z') iso.back() = 'Z';
  // No default time zone is needed, since the text is known to carry its own. GLib returns null
  // for a date or time that does not exist.
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> parsed(
      g_date_time_new_from_iso8601(iso.c_str(), nullptr), &g_date_time_unref);
  return parsed != nullptr;
}

fw::Result<Release> parse_feed(std::string_view document, const std::vector<std::string>& keys) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line tests.
  auto feed = nlohmann::json::parse(document, nullptr, false);
  if (feed.is_discarded()) return fw::fail("feed", "not a JSON document");
  if (!feed.is_object()) return fw::fail("feed", "not a JSON object");

  Release release;
  FW_TRY_VALUE(version_text, text_member(feed, "version"));
  if (version_text.empty()) return fw::fail("feed", "no \"version\"");
  auto version = parse_version(version_text);
  if (!version) return fw::fail("feed", "\"" + version_text + "\" is not a semantic version");
  release.version = std::move(*version);
  release.version_text = std::move(version_text);
  FW_TRY_VALUE(notes, text_member(feed, "notes"));
  release.notes = std::move(notes);
  FW_TRY_VALUE(pub_date, text_member(feed, "pub_date"));
  if (!pub_date.empty() && !is_rfc3339(pub_date))
    return fw::fail("pub_date", "\"" + pub_date + "\" is not an RFC 3339 date-time");
  release.pub_date = std::move(pub_date);

  auto platforms = feed.find("platforms");
  // Without "platforms" the download is read from the top level and the keys play no part, so such
  // a feed is accepted whatever the platform.
  if (platforms == feed.end() || platforms->is_null()) {
    FW_TRY(read_download(feed, "the feed", release));
    return release;
  }
  if (!platforms->is_object()) return fw::fail("feed", "\"platforms\" is not an object");
  // The first key found decides. If its entry is faulty that error is returned, and the more
  // general key is not tried in its place.
  for (const auto& key : keys) {
    if (auto entry = platforms->find(key); entry != platforms->end()) {
      FW_TRY(read_download(*entry, "platform \"" + key + "\"", release));
      return release;
    }
  }
  std::string wanted;
  for (const auto& key : keys) wanted += (wanted.empty() ? "" : " or ") + key;
  return fw::fail("feed", "no platform entry for " + wanted);
}

}  // namespace traybase::updater
