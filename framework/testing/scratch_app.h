#pragma once
// An application on the test runtime whose data folder is a throwaway
// folder of its own, removed afterwards; and whole-file reads and writes
// for looking at what it left there.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/testing/test_runtime.h"

namespace fw::testing {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

struct ScratchApp {
  // `name` starts the folder's name, for finding it after a crash.
  explicit ScratchApp(const std::string& name);
  // The same, built with `context` as its compiled configuration.
  ScratchApp(const std::string& name, AppContext context);
  ~ScratchApp();
  ScratchApp(const ScratchApp&) = delete;
  ScratchApp& operator=(const ScratchApp&) = delete;

  std::filesystem::path folder;  // the application's data folder
  Probe probe;
  std::optional<Application> application;
  std::optional<AppHandle> app;
};

}  // namespace fw::testing
