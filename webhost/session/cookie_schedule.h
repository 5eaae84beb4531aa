#pragma once
// The waits of the cookie tasks: a leaf of constants, so that what runs the
// whole program from outside (its desktop tests) can time itself by them.
#include <chrono>
#include <vector>

namespace webhost::session {

using namespace std::chrono_literals;

struct CookieSchedule {
  // The waits before the restore attempts: about 31.3 s in all. The first
  // attempt starts at once: the web view exists when the task starts.
  std::vector<std::chrono::milliseconds> restore_delays{0ms,    100ms,  200ms,  400ms,  800ms,
                                                        1600ms, 3200ms, 5000ms, 8000ms, 12000ms};
  // The pause after a restore before the home page loads, where the browser
  // could not confirm that it holds the restored sign-in.
  std::chrono::milliseconds after_restore{300ms};
  std::chrono::milliseconds poll_interval{5s};
  // A poll lists the browser's cookies only after the engine reported a
  // change or a listed cookie expired (the engine drops it without a
  // report), and at the latest after this long without either.
  std::chrono::milliseconds list_anyway_after{10min};
};

}  // namespace webhost::session
