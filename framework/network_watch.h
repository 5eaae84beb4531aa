#pragma once
// Whether the desktop reports a network that reaches beyond this machine,
// and a call each time that report changes (GIO's network monitor).
#include <functional>
#include <memory>

namespace fw {

class NetworkWatch {
 public:
  // Create on the main thread: `changed` runs there, with the new state.
  explicit NetworkWatch(std::function<void(bool available)> changed);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  bool available() const;

  struct State;  // internal

 private:
  std::unique_ptr<State> state_;
};

}  // namespace fw
