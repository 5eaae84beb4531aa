// The updater on a libcurl older than it needs (old_libcurl.cpp stands in for
// one, found first through LD_LIBRARY_PATH): it refuses to fetch rather than
// fetch without "https only". Each case runs in a process of its own, since
// libcurl is opened once per process; OLD_LIBCURL_CASE names it.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "traybase/updater/https_get.h"

namespace traybase::updater {
namespace {

int transfers() {
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return -1;
  const auto* count = static_cast<const int*>(dlsym(library, "old_libcurl_transfers"));
  const int value = count ? *count : -1;
  dlclose(library);
  return value;
}

TEST(OldLibcurl, TheUpdaterRefusesToFetchWithoutAnOptionItNeeds) {
  const char* which = std::getenv("OLD_LIBCURL_CASE");
  ASSERT_NE(which, nullptr) << "run by ctest";
  const std::string url = "https://releases.lumenbox.test/latest.json";
  auto fetched = https_get(url, feed_limits);
  ASSERT_FALSE(fetched.ok()) << "fetched through a libcurl that cannot keep to https";
  if (std::string(which) == "older") {
    EXPECT_EQ(fetched.error(), "fetch " + url + ": load libcurl.so.4: libcurl 7.74.0 is older than 7.85.0, which updates need");
  } else {
    EXPECT_EQ(fetched.error(),
              "fetch " + url + ": libcurl CURLOPT_PROTOCOLS_STR: An unknown option was passed in to libcurl");
  }
  EXPECT_EQ(transfers(), 0) << "a transfer was started";
}

}  // namespace
}  // namespace traybase::updater
