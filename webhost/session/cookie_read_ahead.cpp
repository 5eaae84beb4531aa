#include "webhost/session/cookie_read_ahead.h"

#include <atomic>
#include <future>
#include <memory>

#include "framework/worker_thread.h"
#include "webhost/session/cookie_file.h"

namespace webhost::session {
namespace {

struct CookiesReadAhead {
  std::atomic<bool> started{false};
  std::atomic<bool> taken{false};
  std::atomic<bool> discarded{false};
  // Set once before `started` turns true; read only after.
  std::shared_future<CookieFileContent> cookies;
};

std::shared_ptr<CookiesReadAhead> started_read(const fw::AppHandle& app) {
  auto ahead = app.state<CookiesReadAhead>();
  if (!ahead || !ahead->started.load()) return nullptr;
  return ahead;
}

}  // namespace

void start_reading_cookies_ahead(const fw::AppHandle& app) {
  auto ahead = app.state_or_make<CookiesReadAhead>();
  if (ahead->cookies.valid()) return;
  auto path = cookie_file_path(app);
  if (!path) return;
  auto answer = std::make_shared<std::promise<CookieFileContent>>();
  ahead->cookies = answer->get_future().share();
  // The worker owns what it uses: a keyring that never answers keeps it
  // past the set-up, and past the application when it quits meanwhile.
  const bool running = fw::start_worker(
      "cookie-read", [answer, path = std::move(path).value()] { answer->set_value(open_cookie_file(path)); });
  if (running) ahead->started.store(true);
}

std::optional<std::string> region_host_read_ahead(const fw::AppHandle& app,
                                                  std::chrono::steady_clock::time_point deadline) {
  auto ahead = started_read(app);
  if (!ahead || ahead->discarded.load()) return std::nullopt;
  const auto read = ahead->cookies;  // each thread waits on a copy of its own
  if (read.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  const CookieFileContent& content = read.get();
  if (content.state != CookieFileContent::State::opened) return std::nullopt;
  return region_host_of(content.cookies);
}

std::optional<CookieFileContent> take_cookies_read_ahead(const fw::AppHandle& app) {
  auto ahead = started_read(app);
  if (!ahead || ahead->taken.exchange(true)) return std::nullopt;
  const auto read = ahead->cookies;
  return read.get();  // a copy: the region may still be asked
}

void discard_cookies_read_ahead(const fw::AppHandle& app) {
  auto ahead = started_read(app);
  if (!ahead) return;
  ahead->discarded.store(true);
  ahead->taken.store(true);
}

}  // namespace webhost::session
