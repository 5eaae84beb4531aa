/*
 * Runs an update check against a test application and gathers what it reported. The constructor
 * subscribes to the status event, whose payloads collect in a mutex-guarded list. check() empties
 * that list, runs the check on its own thread, then runs the work queued for the main thread and
 * packs boxes, statuses and stderr lines into one Outcome.
 */
#include "update_check_fixture.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "traybase/updater/updater.h"

namespace update_check {

fw::AppContext context_with(fw::UpdaterConfig updater, std::string version) {
  fw::AppContext context;
  context.product_name = "Lumenbox";
  context.package = {"lumenbox", std::move(version), "Lumenbox contributors", "Lumenbox for Linux"};
  context.updater = std::move(updater);
  return context;
}

CheckedApp::CheckedApp(fw::AppContext context) : scratch_("update-check", std::move(context)) {
  listener_ = app().listen("updater:status", [this](const nlohmann::json& payload) {
    std::lock_guard guard(lock_);
    statuses_.push_back(payload);
  });
}

// The listener captures this, so it is removed before the list and mutex it uses are destroyed.
CheckedApp::~CheckedApp() { app().unlisten(listener_); }

Outcome CheckedApp::check(bool interactive) {
  // The probe keeps earlier boxes; those past this count are the new ones.
  const std::size_t boxes_before = scratch_.probe.messages().size();
  {
    std::lock_guard guard(lock_);
    statuses_.clear();
  }
  ::testing::internal::CaptureStderr();
  std::thread worker([this, interactive] { traybase::updater::check_for_updates(app(), interactive); });
  worker.join();
  scratch_.probe.run_pending();
  const std::string said = ::testing::internal::GetCapturedStderr();

  Outcome outcome;
  auto boxes = scratch_.probe.messages();
  outcome.boxes.assign(boxes.begin() + static_cast<std::ptrdiff_t>(boxes_before), boxes.end());
  {
    std::lock_guard guard(lock_);
    outcome.statuses = statuses_;
  }
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("[updater]")) outcome.lines.push_back(line);
  return outcome;
}

}  // namespace update_check
