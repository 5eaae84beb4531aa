// Memory of an upload: the program (its own process and the engine's) sends
// a 1 GiB video the page was given through the file chooser to the service,
// and this prints how far the program's PSS rose above its level before.
// Run in the hermetic service world: cmake --build <dir> --target upload_bench
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "tests/desktop/desk_fixture.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
constexpr long long upload_size = 1LL << 30;

// The process and every process it started, however deep.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent_of;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      parent_of[pid] = parent;
    }
    closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : parent_of)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

// Proportional set size of the whole tree, in KiB.
long long tree_pss_kib(pid_t root) {
  long long total = 0;
  for (const pid_t pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Pss:", 0) == 0) total += std::atoll(line.c_str() + 4);
    }
  }
  return total;
}

class UploadBench : public DeskTest {};

TEST_F(UploadBench, PeakPssRiseWhileUploadingOneGibibyte) {
  std::string folder = (fs::temp_directory_path() / "lumenbox-upload-bench.XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const fs::path video = fs::path(folder) / "holiday.mov";
  // Sparse: the bytes cost no disk, the program still reads every one.
  { std::ofstream(video, std::ios::binary); }
  fs::resize_file(video, upload_size);

  auto& program = launch({});
  const auto window = open_desk(program);
  if (HasFailure()) {
    fs::remove_all(folder);
    return;
  }
  watch_for(2s);
  long long before = 0;
  for (int i = 0; i < 10; ++i) {
    before = std::max(before, tree_pss_kib(program.pid()));
    std::this_thread::sleep_for(100ms);
  }
  const std::size_t from = mark();
  const auto started = std::chrono::steady_clock::now();
  bool chosen = click_desk(window, 170, 80);
  const auto chooser = chosen ? chooser_shown() : std::nullopt;
  chosen = chooser && enter_path(*chooser, video);
  ASSERT_TRUE(chosen) << "the chooser could not be driven";
  long long peak = before;
  bool received = false;
  const auto deadline = std::chrono::steady_clock::now() + 10min;
  while (!received && std::chrono::steady_clock::now() < deadline) {
    peak = std::max(peak, tree_pss_kib(program.pid()));
    for (const auto& upload : uploads(from)) received = received || upload.size == upload_size;
    std::this_thread::sleep_for(100ms);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fs::remove_all(folder);
  ASSERT_TRUE(received) << "the service did not receive the whole file";
  std::printf("upload of 1 GiB through the file chooser: %.1f s\n", seconds);
  std::printf("program PSS (UI, web and network processes): before %.1f MiB, peak %.1f MiB, rise %.1f MiB\n",
              before / 1024.0, peak / 1024.0, (peak - before) / 1024.0);
}

}  // namespace
}  // namespace desktop
