/*
 * Runs a job on a named, detached thread.
 */
#include "framework/worker_thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace fw {

bool start_worker(std::string name, std::function<void()> job) {
  try {
    std::thread([name = std::move(name), job = std::move(job)] {
      // Linux takes at most 15 characters here and refuses longer names outright.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      job();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace fw
