// Memory of an upload: the program (its own process and the engine's) sends
// a 1 GiB video the page was given, through the file chooser or dropped on
// it from another program, to the service, and this prints how far the
// program's PSS rose above its level before.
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

#include "tests/desktop/drag_fixture.h"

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

class UploadBench : public DragTest {
 protected:
  // Gives the page the video `how` ("through the file chooser", "dropped
  // from another program") by `give`, and prints the figures of its upload.
  template <class Give>
  void measure(const char* how, Give give) {
    const fs::path video = files_ / "holiday.mov";
    // Sparse: the bytes cost no disk, the program still reads every one.
    { std::ofstream(video, std::ios::binary); }
    fs::resize_file(video, upload_size);

    auto& program = launch({});
    const auto window = open_desk(program);
    if (HasFailure()) return;
    watch_for(2s);
    long long before = 0;
    for (int i = 0; i < 10; ++i) {
      before = std::max(before, tree_pss_kib(program.pid()));
      std::this_thread::sleep_for(100ms);
    }
    const std::size_t from = mark();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(give(window, video)) << "the page could not be given the file " << how;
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
    ASSERT_TRUE(received) << "the service did not receive the whole file";
    std::printf("upload of 1 GiB %s: %.1f s\n", how, seconds);
    std::printf("program PSS (UI, web and network processes): before %.1f MiB, peak %.1f MiB, rise %.1f MiB\n",
                before / 1024.0, peak / 1024.0, (peak - before) / 1024.0);
  }
};

TEST_F(UploadBench, PeakPssRiseWhileUploadingOneGibibyte) {
  measure("through the file chooser", [&](XWindowId window, const fs::path& video) {
    const auto chooser = click_desk(window, 170, 80) ? chooser_shown() : std::nullopt;
    return chooser && enter_path(*chooser, video);
  });
}

TEST_F(UploadBench, PeakPssRiseWhileUploadingOneDroppedGibibyte) {
  measure("dropped from another program", [&](XWindowId window, const fs::path& video) {
    const auto source = start_source(FILE_MANAGER_TARGETS, {video});
    return source && drag_to(*source, window, drop_x, drop_y);
  });
}

}  // namespace
}  // namespace desktop
