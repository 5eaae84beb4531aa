/*
 * Keeps one hook in the tray state and runs it on a worker thread. The lock covers only the swap
 * or copy of the shared pointer, never the hook's own run.
 */
#include "traybase/before_quit.h"

#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/worker_thread.h"

namespace traybase {

void set_before_quit_hook(const fw::AppHandle& app, BeforeQuitHook hook) {
  auto tray = app.state<TrayBaseState>();
  if (!tray) return;
  auto stored = std::make_shared<BeforeQuitHook>(std::move(hook));
  std::shared_ptr<BeforeQuitHook> released;
  {
    std::lock_guard guard(tray->before_quit_hook_lock);
    released = std::exchange(tray->before_quit_hook, std::move(stored));
  }
  // `released` goes out of scope outside the lock: its captures may be heavy.
}

void run_before_quit_hook(const fw::AppHandle& app, bool take) {
  auto tray = app.state<TrayBaseState>();
  if (!tray) return;
  std::shared_ptr<BeforeQuitHook> hook;
  {
    std::lock_guard guard(tray->before_quit_hook_lock);
    hook = take ? std::exchange(tray->before_quit_hook, nullptr) : tray->before_quit_hook;
  }
  if (!hook || !*hook) return;

  // Shared with the worker, which may still set it after the wait has timed out and this function
  // has returned. A future taken from a promise does not block when destroyed.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  bool started = fw::start_worker("before-quit", [app, hook, done] {
    (*hook)(app);
    done->set_value();
  });
  if (!started) return;
  finished.wait_for(before_quit_wait);
}

}  // namespace traybase
