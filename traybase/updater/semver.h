#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace traybase::updater {

struct Version {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
  std::string build;                    // ignored by the order
};

// Nothing when `text` is not a semantic version.
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` sorts before, with or after `b`.
// A pre-release sorts before its release; build metadata does not count.
int compare_versions(const Version& a, const Version& b);

}  // namespace traybase::updater
