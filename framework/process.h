#pragma once
// Ending and restarting the process. Internal to framework/.
#include <filesystem>
#include <string>
#include <vector>

namespace fw::detail {

// The path of the executable this process runs. Read it at start: once an
// installer has renamed a new program over it, the kernel names the running
// one "… (deleted)".
std::filesystem::path current_executable();

// Replaces this process with a fresh start of whatever program is at
// `executable` now, with `args` (without the program name). The new process
// keeps the name it was started under, else `program_name`. When that fails
// and `fall_back`, starts the running program again instead. Returns only
// when nothing started, after reporting it.
void restart_process(const std::filesystem::path& executable, const std::string& program_name,
                     const std::vector<std::string>& args, bool fall_back);

}  // namespace fw::detail
