// Stands in for a libcurl this machine does not have: one that calls itself
// OLD_LIBCURL_VERSION ("7.74.0", "7.88.1") and, like a libcurl before 7.85.0,
// does not take CURLOPT_PROTOCOLS_STR or CURLOPT_REDIR_PROTOCOLS_STR. It
// transfers nothing; `old_libcurl_transfers` counts the transfers asked of it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) int old_libcurl_transfers = 0;

CURLcode curl_global_init(long) { return CURLE_OK; }

CURL* curl_easy_init() {
  static int handle;
  return &handle;
}

void curl_easy_cleanup(CURL*) {}

CURLcode curl_easy_setopt(CURL*, CURLoption option, ...) {
  if (option == CURLOPT_PROTOCOLS_STR || option == CURLOPT_REDIR_PROTOCOLS_STR) return CURLE_UNKNOWN_OPTION;
  return CURLE_OK;
}

CURLcode curl_easy_perform(CURL*) {
  ++old_libcurl_transfers;
  return CURLE_OK;
}

CURLcode curl_easy_getinfo(CURL*, CURLINFO info, ...) {
  if (info == CURLINFO_RESPONSE_CODE) {
    va_list arguments;
    va_start(arguments, info);
    *va_arg(arguments, long*) = 200;
    va_end(arguments);
  }
  return CURLE_OK;
}

const char* curl_easy_strerror(CURLcode code) {
  return code == CURLE_UNKNOWN_OPTION ? "An unknown option was passed in to libcurl" : "error";
}

curl_version_info_data* curl_version_info(CURLversion) {
  static char text[32];
  static curl_version_info_data about{};
  const char* version = std::getenv("OLD_LIBCURL_VERSION");
  unsigned major = 0, minor = 0, patch = 0;
  if (version == nullptr || std::sscanf(version, "%u.%u.%u", &major, &minor, &patch) != 3) return nullptr;
  std::snprintf(text, sizeof text, "%s", version);
  about.version = text;
  about.version_num = (major << 16) | (minor << 8) | patch;
  return &about;
}

}  // extern "C"
