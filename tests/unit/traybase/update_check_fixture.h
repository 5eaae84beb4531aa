#pragma once
// An application on the test runtime with an updater configuration of the
// test's own, and what a check left: its message boxes, "updater:status"
// events and "[updater]" lines.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/testing/scratch_app.h"

namespace update_check {

// A context as the program's: package "lumenbox" at `version`.
fw::AppContext context_with(fw::UpdaterConfig updater, std::string version = "2.0.7");

struct Outcome {
  std::vector<std::pair<std::string, std::string>> boxes;  // title, body
  std::vector<nlohmann::json> statuses;                     // "updater:status" payloads
  std::vector<std::string> lines;                           // "[updater] …" lines
};

class CheckedApp {
 public:
  explicit CheckedApp(fw::AppContext context);
  ~CheckedApp();
  fw::AppHandle& app() { return *scratch_.app; }
  fw::testing::ScratchApp& scratch() { return scratch_; }
  // Runs check_for_updates on a worker thread, as the tray and the updater
  // thread do, and returns once it ended and its boxes reached the main thread.
  Outcome check(bool interactive);

 private:
  fw::testing::ScratchApp scratch_;
  std::mutex lock_;
  std::vector<nlohmann::json> statuses_;
  std::uint64_t listener_ = 0;
};

}  // namespace update_check
