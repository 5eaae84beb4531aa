#include "webhost/offline_recovery.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "framework/network_watch.h"
#include "framework/worker_thread.h"
#include "webhost/load_recovery.h"
#include "webhost/session/cookie_tasks.h"

namespace webhost {
namespace {

void recovery_log(const std::string& line) { std::fprintf(stderr, "[offline] %s\n", line.c_str()); }

std::uint64_t machine_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// All of it lives on the main thread: the handlers, the network watch and the
// timers run there.
struct Recovery {
  fw::AppHandle app;
  SharedHomeUrl home;
  std::unique_ptr<fw::NetworkWatch> network;
  std::optional<fw::Window> window;

  bool offline_shown = false;
  bool retry_by_itself = false;
  std::string target;         // where the next retry goes
  unsigned attempt = 0;       // automatic retries since the page last loaded
  std::uint64_t timer = 0;    // a pending retry counts only while this matches
  bool failed_since_start = false;
  ProcessDeaths deaths;
  bool putting_sign_in_back = false;  // after the network process died
  // The web process started again after a death and has not begun a page
  // yet. Should the network process die now, that process is left waiting
  // for it for good, and every load given to it goes nowhere.
  bool web_process_without_page = false;
  // The offline page on screen, if one is: a retry that fails leaves it
  // there, while the view's address already names the retry's target.
  std::string offline_page_on_screen;

  Recovery(fw::AppHandle app, SharedHomeUrl home) : app(std::move(app)), home(std::move(home)) {}

  bool network_available() const { return !network || network->available(); }

  void load(const std::string& url) {
    if (!window) return;
    if (auto loaded = window->navigate(url); !loaded) recovery_log("load: " + loaded.error());
  }

  void show_offline(OfflineReason reason, std::string retry_url) {
    offline_shown = true;
    retry_by_itself = retries_by_itself(reason);
    target = std::move(retry_url);
    // Not inside the engine's failure report: the page changes right after
    // it. A retry that failed leaves the page as it was: drawn again only
    // when it says something new.
    std::weak_ptr<Recovery> weak = self;
    (void)app.post([weak, url = offline_page_url(reason, target)] {
      auto recovery = weak.lock();
      if (!recovery || !recovery->window) return;
      if (recovery->offline_page_on_screen == url) return;
      if (auto shown = recovery->window->url(); shown && shown.value() == url) return;
      recovery->load(url);
    });
    ++timer;
    if (retry_by_itself) schedule_retry();
  }

  void schedule_retry() {
    const std::uint64_t mine = ++timer;
    const auto pause = retry_pause(attempt++);
    std::weak_ptr<Recovery> weak = self;
    (void)app.post_after(pause, [weak, mine] {
      auto recovery = weak.lock();
      if (recovery && recovery->timer == mine) recovery->retry();
    });
  }

  void retry() {
    ++timer;
    if (!offline_shown || putting_sign_in_back) return;
    load(target);
  }

  void network_changed(bool available) {
    if (!available || !offline_shown || !retry_by_itself) return;
    recovery_log("the network is back: retrying");
    retry();
  }

  void page_loaded(const fw::PageLoadEvent& event) {
    if (event.phase == fw::PageLoadEvent::Phase::started) {
      failed_since_start = false;
      web_process_without_page = false;
      return;
    }
    if (failed_since_start) return;
    if (is_offline_page(event.url)) {
      offline_page_on_screen = event.url;
      return;
    }
    offline_page_on_screen.clear();
    if (event.url.rfind("http", 0) != 0) return;
    // A web page came: the service is back.
    offline_shown = false;
    attempt = 0;
    ++timer;
  }

  bool load_failed(fw::Window& failed_window, const fw::LoadFailure& failure) {
    window = failed_window;
    const std::string home_url = read_home_url(*home);
    auto reason = offline_reason_for(failure, home_url, network_available());
    if (!reason) return false;
    failed_since_start = true;
    recovery_log(std::string(offline_reason_text(*reason)) + ": " + failure.detail);
    show_offline(*reason, retry_target(failure.url, home_url));
    return true;
  }

  void web_process_ended(const fw::EngineProcessEnd& end) {
    recovery_log(end.reason == fw::EngineProcessEnd::Reason::memory_limit
                     ? "the web process went over its memory limit"
                     : "the web process ended");
    offline_page_on_screen.clear();  // it went with the process
    const std::string home_url = read_home_url(*home);
    if (!reload_after_death(deaths, std::chrono::steady_clock::now())) {
      recovery_log(std::string(offline_reason_text(OfflineReason::page_stopped)) + ": " +
                   std::to_string(deaths_before_giving_up) + " ends within a minute");
      show_offline(OfflineReason::page_stopped, home_url);
      return;
    }
    // The network process's end brings its own reload, after the sign-in.
    if (putting_sign_in_back) return;
    offline_shown = false;
    ++timer;
    web_process_without_page = true;
    load(home_url);
  }

  // The engine keeps cookies in its network process only: they went with
  // it. The cookie file puts the sign-in back before the next load.
  void network_process_ended() {
    recovery_log("the network process ended: restoring the sign-in");
    if (putting_sign_in_back || !window) return;
    putting_sign_in_back = true;
    ++timer;
    std::weak_ptr<Recovery> weak = self;
    const bool started = fw::start_worker("sign-in-back", [weak, app = app, webview = *window]() mutable {
      auto restored = session::restore_cookies(app, webview);
      if (!restored) recovery_log("restore the sign-in: " + restored.error());
      (void)app.post([weak] {
        if (auto recovery = weak.lock()) recovery->sign_in_back();
      });
    });
    if (!started) sign_in_back();
  }

  void sign_in_back() {
    putting_sign_in_back = false;
    if (web_process_without_page && window) {
      // Its successor connects to the new network process.
      recovery_log("the web process waits for the ended network process: starting another");
      web_process_without_page = false;
      if (auto ended = window->end_web_process(); !ended) recovery_log("end the web process: " + ended.error());
    }
    if (offline_shown) {
      retry();
      return;
    }
    std::string url = read_home_url(*home);
    if (auto shown = window->url(); shown && shown.value().rfind("http", 0) == 0)
      url = retry_target(shown.value(), url);
    load(url);
  }

  std::weak_ptr<Recovery> self;
};

}  // namespace

void install_load_recovery(const fw::AppHandle& app, fw::WindowOptions& options,
                           SharedHomeUrl home) {
  auto recovery = std::make_shared<Recovery>(app, std::move(home));
  recovery->self = recovery;
  // The watch reports on the thread that made it: the main thread.
  std::weak_ptr<Recovery> weak = recovery;
  recovery->network = std::make_unique<fw::NetworkWatch>([weak](bool available) {
    if (auto held = weak.lock()) held->network_changed(available);
  });
  options.web_process_memory_limit_mib = web_process_memory_limit_mib(machine_memory_bytes());

  auto page_load = std::move(options.on_page_load);
  options.on_page_load = [recovery, page_load](fw::AppHandle& handle, fw::Window& window,
                                               const fw::PageLoadEvent& event) {
    recovery->window = window;
    recovery->page_loaded(event);
    if (page_load) page_load(handle, window, event);
  };
  options.on_load_failed = [recovery](fw::Window& window, const fw::LoadFailure& failure) {
    return recovery->load_failed(window, failure);
  };
  options.on_engine_process_ended = [recovery](fw::Window& window, const fw::EngineProcessEnd& end) {
    recovery->window = window;
    if (end.process == fw::EngineProcessEnd::Process::network)
      recovery->network_process_ended();
    else
      recovery->web_process_ended(end);
  };
}

}  // namespace webhost
