// Saving the settings file: serialising the record and writing it in place.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "traybase/settings.h"

namespace {

namespace fs = std::filesystem;

// Fills plain fields, a nested JSON object and an extra key, so both benchmarks handle each kind
// of value.
traybase::PersistedSettings sample_settings() {
  traybase::PersistedSettings settings;
  settings.opacity = 0.85;
  settings.always_on_top = true;
  settings.window_bounds = nlohmann::json{{"x", 10}, {"y", 20}, {"width", 1200}, {"height", 800}};
  settings.extra["icloudHost"] = "www.icloud.com.cn";
  return settings;
}

// The library may call this several times to settle the iteration count, and each call makes and
// removes its own folder. Within a call the path stays the same, so later saves meet the file of
// the first.
void BM_SaveSettings(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "settings-bench-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const traybase::PersistedSettings settings = sample_settings();
  for (auto _ : state) {
    fw::Status saved = traybase::save_settings(folder / "settings.json", settings);
    if (!saved.ok()) state.SkipWithError(saved.error().c_str());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

// The same record without the disk: set against BM_SaveSettings, it shows how much of a save is
// file work.
void BM_SerializeSettings(benchmark::State& state) {
  const traybase::PersistedSettings settings = sample_settings();
  for (auto _ : state) {
    fw::Result<std::string> text = traybase::serialize_settings(settings);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SerializeSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
