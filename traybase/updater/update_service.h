#pragma once
// The updater service: from the compiled configuration to a checked feed,
// a verified download and its installation. Blocking: worker threads only.
#include <filesystem>
#include <optional>
#include <string>

#include "framework/context.h"
#include "framework/result.h"
#include "traybase/updater/feed.h"
#include "traybase/updater/minisign.h"

namespace traybase::updater {

struct Updater {
  fw::UpdaterConfig config;
  PublicKey key;
  Platform platform;
  Version current;
  std::string current_text;
};

// An updater for the program `context` describes; an error when it cannot
// work (no endpoint, a broken key, a running version that is no semantic version).
fw::Result<Updater> obtain_updater(const fw::AppContext& context);

// Asks the endpoints in order: a release newer than the running one, or
// nothing (204, or an older or equal version). The last endpoint's error when
// none answered usably.
fw::Result<std::optional<Release>> check_feed(const Updater& updater);

// Downloads the release into `folder` under a name of ours and verifies its
// signature against the updater's key; the file's path once it verified.
// A file that does not verify is removed.
fw::Result<std::filesystem::path> download_verified(const Updater& updater, const Release& release,
                                                    const std::filesystem::path& folder);

// Downloads, verifies and installs the release as the program was packaged;
// returns the program to restart into: the new version's for a tarball, ""
// when the new version took the running one's place (a Debian package).
fw::Result<std::filesystem::path> download_and_install(const Updater& updater, const Release& release);

}  // namespace traybase::updater
