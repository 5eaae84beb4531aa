#pragma once
// The release feed: the endpoint's placeholders, and the document it serves
// ("version", "notes", "pub_date", then "platforms" or a top-level
// "url"/"signature").
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "traybase/updater/semver.h"

namespace traybase::updater {

// What this build is, as the feed names it.
struct Platform {
  std::string target = "linux";
  std::string arch;         // "x86_64", "aarch64", …: the machine the program was built for
  std::string bundle_type;  // "deb", "tar", or "" when not packaged
};

// The platform the program was built for, packaged as `bundle_type`.
Platform this_platform(std::string bundle_type);

// The keys a feed's "platforms" is searched with, in order:
// "linux-<arch>-<bundle_type>" (when packaged), then "linux-<arch>".
std::vector<std::string> platform_keys(const Platform& platform);

// The name a release gives the download of `package` at `version` for this
// platform, as its signature's trusted comment names it:
// "<package>-<version>-linux-<arch>.tar.gz" for a tarball,
// "<package>_<version>_<Debian arch>.deb" for a Debian package (a
// pre-release's "-" written "~", as Debian orders it).
std::string release_file_name(const Platform& platform, std::string_view package, std::string_view version);

// `endpoint` with {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}
// replaced, in plain and in percent-encoded form ("%7B%7Barch%7D%7D").
std::string expand_endpoint(std::string endpoint, std::string_view current_version, const Platform& platform);

struct Release {
  Version version;
  std::string version_text;  // as the feed wrote it
  std::string notes;
  std::string pub_date;  // as written; "" when absent
  std::string url;        // the download
  std::string signature;  // base64 of the minisign signature file
};

// Reads a feed document, choosing the download by `keys` in order.
fw::Result<Release> parse_feed(std::string_view document, const std::vector<std::string>& keys);

// Whether `text` is an RFC 3339 date-time ("2026-12-14T12:00:00Z", "…+01:00").
bool is_rfc3339(const std::string& text);

}  // namespace traybase::updater
