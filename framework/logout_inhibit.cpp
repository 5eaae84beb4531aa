/*
 * Holds the session's logout back through the runtime and gives each hold up once.
 * AppHandle::inhibit_logout obtains an id, the movable object carries it, and release() hands it
 * back on the main thread, directly or as a posted task. An id of 0 means nothing is held.
 */
#include "framework/logout_inhibit.h"

#include <utility>

#include "framework/app.h"
#include "framework/app_core.h"

namespace fw {

LogoutInhibit::LogoutInhibit(std::weak_ptr<detail::AppCore> core, std::uint32_t id)
    : core_(std::move(core)), id_(id) {}

LogoutInhibit::LogoutInhibit(LogoutInhibit&& other) noexcept
    : core_(std::move(other.core_)), id_(std::exchange(other.id_, 0)) {}

LogoutInhibit& LogoutInhibit::operator=(LogoutInhibit&& other) noexcept {
  if (this != &other) {
    // Ends the hold owned so far; overwriting its id would leave no way to release it.
    release();
    core_ = std::move(other.core_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

LogoutInhibit::~LogoutInhibit() { release(); }

void LogoutInhibit::release() {
  // Zeroing the id first makes a second release(), or the destructor after it, do nothing.
  const std::uint32_t id = std::exchange(id_, 0);
  auto core = core_.lock();
  core_.reset();
  if (id == 0 || !core) return;
  if (core->on_main_thread()) return core->runtime->uninhibit_logout(id);
  // Once the loop has ended the post fails, and the hold ends with the application.
  std::weak_ptr<detail::AppCore> weak = core;
  (void)core->post([weak, id] {
    if (auto alive = weak.lock()) alive->runtime->uninhibit_logout(id);
  });
}

Result<LogoutInhibit> AppHandle::inhibit_logout(const std::string& reason) const {
  if (!core_->on_main_thread()) return fail("inhibit_logout", "not on the main thread");
  auto id = core_->runtime->inhibit_logout(reason);
  if (!id) return std::move(id).take_error();
  return LogoutInhibit(core_, id.value());
}

}  // namespace fw
