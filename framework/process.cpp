#include "framework/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "framework/app.h"

namespace fw {

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

namespace detail {

namespace {

constexpr std::string_view deleted_mark = " (deleted)";

// The name the program was started under, as the kernel recorded it.
std::string started_name() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string first;
  if (cmdline) std::getline(cmdline, first, '\0');
  return first;
}

}  // namespace

std::filesystem::path current_executable() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return {};
  // Replaced already: the new program lives under the old name.
  if (path.ends_with(deleted_mark)) path.resize(path.size() - deleted_mark.size());
  return path;
}

void restart_process(const std::filesystem::path& executable, const std::string& program_name,
                     const std::vector<std::string>& args, bool fall_back) {
  std::vector<std::string> words;
  std::string name = started_name();
  if (name.empty()) name = program_name;
  if (name.empty()) name = executable.string();
  words.push_back(std::move(name));
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  if (!executable.empty()) {
    execv(executable.c_str(), argv.data());
    std::fprintf(stderr, "[restart] %s: %s\n", executable.c_str(), std::strerror(errno));
  }
  if (!fall_back) return;
  // Nothing at that path any more: the running program is the next best.
  execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "[restart] %s\n", std::strerror(errno));
}

}  // namespace detail

}  // namespace fw
