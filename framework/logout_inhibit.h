#pragma once
// A hold on the session's logout, taken with AppHandle::inhibit_logout.
#include <cstdint>
#include <memory>

namespace fw {

namespace detail {
struct AppCore;
}

// Movable; the hold ends with release() or the last owner, from any thread
// (the release itself runs on the main thread).
class LogoutInhibit {
 public:
  LogoutInhibit() = default;
  LogoutInhibit(std::weak_ptr<detail::AppCore> core, std::uint32_t id);
  LogoutInhibit(LogoutInhibit&& other) noexcept;
  LogoutInhibit& operator=(LogoutInhibit&& other) noexcept;
  LogoutInhibit(const LogoutInhibit&) = delete;
  LogoutInhibit& operator=(const LogoutInhibit&) = delete;
  ~LogoutInhibit();

  void release();
  bool held() const { return id_ != 0; }

 private:
  std::weak_ptr<detail::AppCore> core_;
  std::uint32_t id_ = 0;
};

}  // namespace fw
