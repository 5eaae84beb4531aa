#pragma once
// The test notification server (notification_server.cpp) run by a unit test
// on its private session bus, and the calls it recorded.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <glib.h>

namespace test_notifications {

class ServerProcess {
 public:
  // Returns once the server owns its names (or failed, reported to GoogleTest).
  // With `body_markup` it lists "body-markup" among its capabilities.
  ServerProcess(const std::filesystem::path& log, bool file_manager, bool body_markup = false);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

 private:
  GPid pid_ = 0;
};

// The recorded calls of `method`, in order.
std::vector<nlohmann::json> calls(const std::filesystem::path& log, const std::string& method);

// The user picking action `key` of notification `id`, as the desktop would.
void invoke_action(std::uint32_t id, const char* key);

}  // namespace test_notifications
