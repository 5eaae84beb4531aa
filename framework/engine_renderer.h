#pragma once
// The engine's DMA-BUF renderer draws nothing on some graphics drivers
// (NVIDIA's proprietary one in particular); there it is turned off through
// the engine's environment switch, unless the user chose for themselves.
#include <filesystem>
#include <optional>
#include <string>

namespace fw {

inline constexpr const char* dmabuf_renderer_switch = "WEBKIT_DISABLE_DMABUF_RENDERER";

// NVIDIA's proprietary driver is loaded under `root` ("/" on a real system):
// its /proc entry or its kernel module is there.
bool nvidia_driver_loaded(const std::filesystem::path& root);

// Whether to set the switch to "1": only when the user left it unset and the
// driver is loaded.
bool should_disable_dmabuf_renderer(const std::optional<std::string>& user_value,
                                    bool nvidia_loaded);

// Applies the decision to this process's environment. Call before the
// toolkit starts.
void choose_engine_renderer();

}  // namespace fw
