#pragma once
// A program installed one folder per version: <root>/<version>/…/<program>,
// with <root>/current a link to the version that starts. An update adds a
// folder and moves the link, so only paths through "current" outlive it.
#include <filesystem>
#include <optional>
#include <string>

namespace fw {

struct VersionedInstall {
  std::filesystem::path root;
  std::filesystem::path program;  // relative to a version's folder
  std::string version_folder;     // the folder under root that `executable` runs through
};

// The installation `executable` belongs to: the nearest folder above it whose
// parent holds a "current" link.
std::optional<VersionedInstall> find_versioned_install(const std::filesystem::path& executable);

// The path that goes on starting whichever version is current:
// <root>/current/<program> inside such an installation, else `executable`.
std::filesystem::path stable_executable(const std::filesystem::path& executable);

}  // namespace fw
