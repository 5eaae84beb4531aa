#include "traybase/updater/https_get.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace traybase::updater {
namespace {

using Sink = std::function<bool(const char* data, std::size_t size)>;

struct Transfer {
  Sink sink;
  std::size_t max_bytes = 0;
  std::size_t received = 0;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->received + bytes > transfer->max_bytes) {
    transfer->too_large = true;
    return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->received += bytes;
  return transfer->sink(data, bytes) ? bytes : 0;
}

// Runs one GET into `sink`; the response status on success.
fw::Result<long> fetch(const std::string& url, const FetchLimits& limits, Sink sink) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string step = "fetch " + url;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fw::fail(step, "libcurl could not start");

  Transfer transfer{std::move(sink), limits.max_bytes};
  char error[CURL_ERROR_SIZE] = "";
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  // Only https, also where a redirect leads; the certificate and the host name always checked.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for time-outs
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "lumenbox-updater");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(handle);
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return fw::fail(step, "the response is larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (code != CURLE_OK) return fw::fail(step, *error != '\0' ? error : curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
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
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(destination.c_str(), "wbx"), &std::fclose);
  if (!file) return fw::errno_error("download " + destination.string(), errno);
  FW_TRY_VALUE(status, fetch(url, limits, [&](const char* data, std::size_t size) {
                 return std::fwrite(data, 1, size, file.get()) == size;
               }));
  if (status < 200 || status > 299)
    return fw::fail("download " + url, "the server answered " + std::to_string(status));
  if (std::fflush(file.get()) != 0) return fw::errno_error("download " + destination.string(), errno);
  return {};
}

}  // namespace traybase::updater
