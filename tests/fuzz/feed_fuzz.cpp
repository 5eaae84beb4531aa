// Any bytes as a release feed: reading never crashes, and what it accepts is
// a release that a check could act on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "traybase/updater/feed.h"
#include "traybase/updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const traybase::updater::Platform platform = traybase::updater::this_platform("tar");
  static const std::vector<std::string> keys = traybase::updater::platform_keys(platform);
  auto release = traybase::updater::parse_feed(text, keys);
  if (release.ok()) {
    const auto& found = release.value();
    // An accepted feed names a download, its signature and a version that reads again the same.
    if (found.url.empty() || found.signature.empty()) std::abort();
    auto again = traybase::updater::parse_version(found.version_text);
    if (!again || traybase::updater::compare_versions(*again, found.version) != 0) std::abort();
    if (!found.pub_date.empty() && !traybase::updater::is_rfc3339(found.pub_date)) std::abort();
    const std::string name = traybase::updater::release_file_name(platform, "lumenbox", found.version_text);
    if (!traybase::updater::check_trusted_comment("file:" + name + " version:" + found.version_text, name,
                                                  found.version_text))
      std::abort();
  }
  // The same bytes as the endpoint, a date and a trusted comment.
  (void)traybase::updater::expand_endpoint(std::string(text), "2.0.7", platform);
  (void)traybase::updater::is_rfc3339(std::string(text));
  (void)traybase::updater::check_trusted_comment(text, "lumenbox-2.0.8-linux-x86_64.tar.gz", "2.0.8");
  return 0;
}
