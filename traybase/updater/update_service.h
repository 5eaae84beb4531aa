#pragma once
// The updater service: from the compiled configuration to a checked feed,
// a verified download and its installation. Blocking: worker threads only.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/context.h"
#include "framework/result.h"
#include "traybase/updater/feed.h"
#include "traybase/updater/install.h"
#include "traybase/updater/minisign.h"

namespace traybase::updater {

struct Updater {
  fw::UpdaterConfig config;
  PublicKey key;
  Platform platform;
  Version current;
  std::string current_text;
  std::string package;  // the package's name, as release file names begin
};

// An updater for the program `context` describes; an error when it cannot
// work (no endpoint, a broken key, a running version that is no semantic version).
fw::Result<Updater> obtain_updater(const fw::AppContext& context);

// Asks the endpoints in order: a release newer than the running one, or
// nothing (204, or an older or equal version). The last endpoint's error when
// none answered usably.
fw::Result<std::optional<Release>> check_feed(const Updater& updater);

struct Downloaded {
  std::filesystem::path file;
  std::array<std::uint8_t, 32> sha256{};  // of the bytes that verified
  std::uint64_t size = 0;                 // how many they were
};

// Downloads the release into `folder` under a name of ours and verifies its
// signature against the updater's key, and that the signature names this
// platform's file of the feed's version; the file once it verified.
// A file that does not verify is removed.
fw::Result<Downloaded> download_verified(const Updater& updater, const Release& release,
                                         const std::filesystem::path& folder);

// A verified download, ready to install the way the program was packaged.
struct PreparedUpdate {
  PrivateFolder folder;
  Downloaded download;
  std::optional<TarInstall> tar;  // for a per-user tarball: the installation the program runs from
};

// Checks that the program at `running` (as it was started) can be replaced,
// then downloads and verifies the release.
fw::Result<PreparedUpdate> download_update(const Updater& updater, const Release& release,
                                           const std::filesystem::path& running);

// What an installation did, for the restart and for going back.
struct Installed {
  std::filesystem::path program;  // the new version's, or "" when it took the running one's place (a Debian package)
  std::optional<TarInstall> tar;
  std::string previous;  // where "current" led before (a tarball)
};

// Installs a prepared update as the program was packaged.
fw::Result<Installed> install_update(const Release& release, const PreparedUpdate& prepared);

}  // namespace traybase::updater
