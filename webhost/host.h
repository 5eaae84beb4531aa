#pragma once
// The web-service host: assembles the application and runs it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/runtime_handle.h"
#include "webhost/service_hosts.h"

namespace webhost {

struct HostConfig {
  std::string title;      // "Lumenbox"
  std::string start_url;  // the start page before the region preference applies
};

// Assembles the application, runs its event loop and returns the exit code.
int run_host(HostConfig config, fw::AppContext context, fw::RuntimePtr runtime,
             std::vector<std::string> args);

// Holds back the first exit request while the sign-in cookies are saved;
// the session's logout waits for the save too. A second request passes.
void on_run_event(fw::AppHandle& app, fw::RunEvent& event);

// The save before the exit, run on a worker thread of its own. Without this
// shared state it is session::persist_now; a registered one takes its place.
struct ExitSave {
  std::function<void(const fw::AppHandle&)> run;
};

}  // namespace webhost
