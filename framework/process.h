#pragma once
// Ending and restarting the process. Internal to framework/.
#include <string>
#include <vector>

namespace fw::detail {

// Replaces this process with a fresh start of the same executable and `args`
// (without the program name). Returns only when that fails, after reporting it.
void restart_process(const std::vector<std::string>& args);

}  // namespace fw::detail
