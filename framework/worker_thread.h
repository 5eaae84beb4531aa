#pragma once
// One detached worker thread per job, named for the thread list of the system.
#include <functional>
#include <string>

namespace fw {

// Starts `job` on a thread of its own; false when no thread could be made
// (the job is then dropped).
bool start_worker(std::string name, std::function<void()> job);

}  // namespace fw
