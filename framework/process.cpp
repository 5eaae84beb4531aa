#include "framework/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "framework/app.h"

namespace fw {

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

namespace detail {

namespace {

// The name the program was started under, as the kernel recorded it.
std::string program_name() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string first;
  if (cmdline) std::getline(cmdline, first, '\0');
  return first.empty() ? std::string("lumenbox") : first;
}

}  // namespace

void restart_process(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.push_back(program_name());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "restart: %s\n", std::strerror(errno));
}

}  // namespace detail

}  // namespace fw
