// The cookie file as the running application finds it.
#include "framework/app.h"
#include "webhost/session/cookie_file.h"

namespace webhost::session {

fw::Result<std::filesystem::path> cookie_file_path(const fw::AppHandle& app) {
  auto folder = app.app_data_dir();
  // The runtime's error already reads "app_data_dir: {error}".
  if (!folder) return std::move(folder).take_error();
  return folder.value() / std::string(cookie_file_name);
}

std::optional<std::string> persisted_region_host(const fw::AppHandle& app) {
  auto path = cookie_file_path(app);
  if (!path) return std::nullopt;
  return persisted_region_host_at(path.value());
}

}  // namespace webhost::session
