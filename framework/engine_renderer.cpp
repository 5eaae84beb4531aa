/*
 * Sets the engine's environment switch to 1 when the NVIDIA driver shows under the root directory
 * and the environment does not hold the variable yet.
 */
#include "framework/engine_renderer.h"

#include <cstdlib>

namespace fw {

bool nvidia_driver_loaded(const std::filesystem::path& root) {
  std::error_code error;
  return std::filesystem::exists(root / "proc/driver/nvidia/version", error) ||
         std::filesystem::exists(root / "sys/module/nvidia", error);
}

bool should_disable_dmabuf_renderer(const std::optional<std::string>& user_value,
                                    bool nvidia_loaded) {
  // An empty value counts as set, so a blank variable keeps the switch as it is.
  return !user_value.has_value() && nvidia_loaded;
}

void choose_engine_renderer() {
  const char* value = std::getenv(dmabuf_renderer_switch);
  std::optional<std::string> user_value;
  if (value != nullptr) user_value = value;
  if (should_disable_dmabuf_renderer(user_value, nvidia_driver_loaded("/")))
    setenv(dmabuf_renderer_switch, "1", 0);
}

}  // namespace fw
