#include "traybase/updater/https_get.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "framework/system_proxy.h"
#include "traybase/updater/curl_proxy.h"

namespace traybase::updater {
namespace {

using Sink = std::function<bool(const char* data, std::size_t size)>;

// libcurl is opened at the first fetch rather than linked: with the libraries
// it brings (TLS, LDAP, SSH, RTMP) it cost every start some 20 ms of loading,
// for an update check that comes long after the window.
struct Curl {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_version_info_data* (*version_info)(CURLversion stamp);
};

constexpr const char* curl_library_name = "libcurl.so.4";

template <typename Function>
bool find_symbol(void* library, const char* name, Function& function) {
  // dlsym returns an untyped address, so the compiler cannot check this cast: the member types in
  // Curl must match the declarations in curl.h.
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

fw::Result<Curl> open_curl() {
  const std::string step = std::string("load ") + curl_library_name;
  // Kept open for the rest of the run: the handles it gives out live on.
  void* library = dlopen(curl_library_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fw::fail(step, dlerror());
  Curl curl{};
  if (!find_symbol(library, "curl_global_init", curl.global_init) ||
      !find_symbol(library, "curl_easy_init", curl.easy_init) ||
      !find_symbol(library, "curl_easy_cleanup", curl.easy_cleanup) ||
      !find_symbol(library, "curl_easy_setopt", curl.easy_setopt) ||
      !find_symbol(library, "curl_easy_perform", curl.easy_perform) ||
      !find_symbol(library, "curl_easy_getinfo", curl.easy_getinfo) ||
      !find_symbol(library, "curl_easy_strerror", curl.easy_strerror) ||
      !find_symbol(library, "curl_version_info", curl.version_info))
    return fw::fail(step, dlerror());
  // An older one lacks options the fetches depend on ("https" only among them).
  const curl_version_info_data* about = curl.version_info(CURLVERSION_NOW);
  if (about == nullptr || about->version_num < LUMENBOX_MIN_LIBCURL_NUMBER)
    return fw::fail(step, std::string("libcurl ") + (about && about->version ? about->version : "(unknown)") +
                              " is older than " + LUMENBOX_MIN_LIBCURL + ", which updates need");
  if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return fw::fail(step, curl.easy_strerror(code));
  return curl;
}

// Opened once per process, from whichever worker fetches first.
const fw::Result<Curl>& curl_library() {
  // Threads that arrive together wait for a single initialisation. A failed load is kept as well,
  // so later fetches report the same error without trying again.
  static const fw::Result<Curl> curl = open_curl();
  return curl;
}

struct Transfer {
  const Curl* lib = nullptr;
  CURL* handle = nullptr;
  Sink sink;
  std::size_t max_bytes = 0;
  std::size_t received = 0;
  bool too_large = false;
};

constexpr long max_redirects = 5;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  long status = 0;
  transfer->lib->easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  if (is_redirect(status)) return bytes;  // a redirect's own page is not the response
  if (transfer->received + bytes > transfer->max_bytes) {
    transfer->too_large = true;
    return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->received += bytes;
  return transfer->sink(data, bytes) ? bytes : 0;
}

// Sets one option; an option libcurl does not take is an error, never skipped:
// a fetch without it might go over plain http or unchecked TLS.
template <typename Value>
fw::Status set_option(const Curl& lib, CURL* handle, CURLoption option, const char* name, Value value) {
  const CURLcode code = lib.easy_setopt(handle, option, value);
  if (code == CURLE_OK) return {};
  return fw::fail(std::string("libcurl ") + name, lib.easy_strerror(code));
}

// The desktop's proxy for this one URL: each hop of a redirect may be
// reached another way (a host the user excluded goes direct).
fw::Status use_desktop_proxy(const Curl& lib, CURL* handle, const std::string& url) {
  FW_TRY_VALUE(proxies, fw::system_proxies_for(url));
  FW_TRY_VALUE(choice, curl_proxy_from(proxies));
  if (choice.direct) {
    // Neither a proxy nor the proxy environment variables libcurl reads itself.
    FW_TRY(set_option(lib, handle, CURLOPT_PROXY, "CURLOPT_PROXY", ""));
    return set_option(lib, handle, CURLOPT_NOPROXY, "CURLOPT_NOPROXY", "*");
  }
  FW_TRY(set_option(lib, handle, CURLOPT_PROXY, "CURLOPT_PROXY", choice.proxy.c_str()));
  // The desktop has already excluded what it excludes.
  return set_option(lib, handle, CURLOPT_NOPROXY, "CURLOPT_NOPROXY", "");
}

// Runs one GET into `sink`, following redirects itself; the final response's status.
fw::Result<long> fetch(const std::string& url, const FetchLimits& limits, Sink sink) {
  const std::string step = "fetch " + url;
  const auto& library = curl_library();
  if (!library) return fw::fail(step, library.error());
  const Curl& lib = library.value();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) return fw::fail(step, "libcurl could not start");

  CURL* handle = curl.get();
  Transfer transfer{&lib, handle, std::move(sink), limits.max_bytes};
  char error[CURL_ERROR_SIZE] = "";
  const auto set = [&](CURLoption option, const char* name, auto value) {
    return set_option(lib, handle, option, name, value);
  };
  // Only https, also where a redirect leads (followed here, hop by hop); the
  // certificate and the host name always checked, through a proxy as well.
  for (const fw::Status& set_well : {
           set(CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", static_cast<char*>(error)),
           set(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "https"),
           set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 0L),
           set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L),
           set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L),
           set(CURLOPT_CONNECTTIMEOUT, "CURLOPT_CONNECTTIMEOUT", static_cast<long>(limits.connect_timeout.count())),
           // Worker threads: no SIGALRM for time-outs.
           set(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L),
           set(CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE", static_cast<curl_off_t>(limits.max_bytes)),
           set(CURLOPT_USERAGENT, "CURLOPT_USERAGENT", "lumenbox-updater"),
           set(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", on_data),
           set(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", static_cast<void*>(&transfer)),
       })
    if (!set_well) return fw::fail(step, set_well.error());

  // The time limit holds for the whole fetch, redirects included.
  const auto deadline = std::chrono::steady_clock::now() + limits.total_timeout;
  std::string hop = url;
  for (long redirects = 0;; ++redirects) {
    if (auto proxied = use_desktop_proxy(lib, handle, hop); !proxied) return fw::fail(step, proxied.error());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fw::fail(step, "no answer within " + std::to_string(limits.total_timeout.count()) + " s");
    if (auto set_url = set(CURLOPT_URL, "CURLOPT_URL", hop.c_str()); !set_url) return fw::fail(step, set_url.error());
    if (auto set_time = set(CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", static_cast<long>(left.count())); !set_time)
      return fw::fail(step, set_time.error());
    *error = '\0';
    const CURLcode code = lib.easy_perform(handle);
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
      return fw::fail(step, "the response is larger than " + std::to_string(limits.max_bytes) + " bytes");
    if (code != CURLE_OK) return fw::fail(step, *error != '\0' ? error : lib.easy_strerror(code));
    long status = 0;
    lib.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const char* next = nullptr;
    lib.easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
    if (!is_redirect(status) || next == nullptr) return status;
    if (redirects == max_redirects)
      return fw::fail(step, "more than " + std::to_string(max_redirects) + " redirects");
    hop = next;
  }
}

}  // namespace

fw::Result<Fetched> https_get(const std::string& url, const FetchLimits& limits) {
  Fetched fetched;
  FW_TRY_VALUE(status, fetch(url, limits, [&](const char* data, std::size_t size) {
                 fetched.body.append(data, size);
                 return true;
               }));
  fetched.status = status;
  return fetched;
}

fw::Status https_download(const std::string& url, const std::filesystem::path& destination,
                          const FetchLimits& limits) {
  // The "x" makes the open fail when the file already exists, so nothing is overwritten. Once
  // created, the file stays on disk even if a later step fails, and a second attempt at the same
  // path would then fail here.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(destination.c_str(), "wbx"), &std::fclose);
  if (!file) return fw::errno_error("download " + destination.string(), errno);
  FW_TRY_VALUE(status, fetch(url, limits, [&](const char* data, std::size_t size) {
                 return std::fwrite(data, 1, size, file.get()) == size;
               }));
  // By now the body of an error answer has been written to the file as well, so its contents count
  // as the download only when this function succeeds.
  if (status < 200 || status > 299)
    return fw::fail("download " + url, "the server answered " + std::to_string(status));
  // fwrite may leave bytes in the stdio buffer. Flushing here brings a full disk to light while it
  // can still be reported, since the result of the automatic fclose is dropped.
  if (std::fflush(file.get()) != 0) return fw::errno_error("download " + destination.string(), errno);
  return {};
}

}  // namespace traybase::updater
