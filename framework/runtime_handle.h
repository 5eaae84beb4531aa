#pragma once
// A runtime as the code above framework/ holds it: an owning handle that
// names the runtime without showing its interface (framework/runtime.h).
// A runtime's factory hands one out and Builder::build takes it.
#include <memory>

namespace fw {

class Runtime;

// Destroys a runtime where its interface is known (runtime_handle.cpp), so a
// handle can be moved and dropped anywhere.
struct RuntimeDeleter {
  RuntimeDeleter() = default;
  // Takes over a runtime made with std::make_unique inside framework/.
  template <class Made>
  RuntimeDeleter(std::default_delete<Made>) noexcept {}
  void operator()(Runtime* runtime) const noexcept;
};

using RuntimePtr = std::unique_ptr<Runtime, RuntimeDeleter>;

}  // namespace fw
