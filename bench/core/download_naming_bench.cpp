// Choosing a download name when the plain name and all 9,999 numbered names
// are taken: 10,000 probes of the folder (goal: under 20 ms).
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "webhost/download_naming.h"

namespace {

namespace fs = std::filesystem;

// Takes photo.jpg and then photo (1).jpg up to the highest number, the last included, since one
// gap would end the search early. All this happens before the timed loop.
void BM_ChooseDownloadPathAllTaken(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "download-bench-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  std::ofstream(folder / "photo.jpg") << "x";
  for (int n = 1; n <= webhost::max_download_number; ++n) {
    // The unnamed stream closes at the end of the statement, so the thousands of files are never
    // open together.
    std::ofstream(folder / ("photo (" + std::to_string(n) + ").jpg")) << "x";
  }
  for (auto _ : state) {
    webhost::DownloadTarget target = webhost::choose_download_path(folder, "photo.jpg", "");
    benchmark::DoNotOptimize(target);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_ChooseDownloadPathAllTaken)->Unit(benchmark::kMillisecond);

// The opposite case: an empty folder, and an empty name, which leaves the URL as the only source
// for one.
void BM_ChooseDownloadPathFree(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "download-bench-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  for (auto _ : state) {
    webhost::DownloadTarget target =
        webhost::choose_download_path(folder, "", "https://www.icloud.com/photos/IMG_0001.JPG");
    benchmark::DoNotOptimize(target);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_ChooseDownloadPathFree)->Unit(benchmark::kMicrosecond);

}  // namespace
