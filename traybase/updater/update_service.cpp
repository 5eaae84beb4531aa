/*
 * Takes an update from configuration to installed release, each step feeding the next:
 * obtain_updater checks the configuration, check_feed finds a newer release, download_update
 * fetches and verifies it, and install_update puts it in place. No state is kept here between
 * calls; it travels in Updater, Release and PreparedUpdate. A failure comes back as an error
 * result, while an empty optional from check_feed means there is nothing to install.
 */
#include "traybase/updater/update_service.h"

#include <system_error>

#include "traybase/updater/https_get.h"
#include "traybase/updater/install.h"

namespace traybase::updater {
namespace fs = std::filesystem;
namespace {

fw::Result<std::optional<Release>> ask_endpoint(const Updater& updater, const std::string& endpoint) {
  const std::string url = expand_endpoint(endpoint, updater.current_text, updater.platform);
  FW_TRY_VALUE(fetched, https_get(url, feed_limits));
  // Nothing to offer is a success with an empty optional, so check_feed stops here instead of
  // asking the next endpoint.
  if (fetched.status == 204) return std::optional<Release>();
  if (fetched.status < 200 || fetched.status > 299)
    return fw::fail("fetch " + url, "the server answered " + std::to_string(fetched.status));
  FW_TRY_VALUE(release, parse_feed(fetched.body, platform_keys(updater.platform)));
  // Build metadata is left out of the order: running 1.2.0 and offered 1.2.0+5 compare as 0 and
  // give nothing, while a running 1.2.0-rc.1 does get 1.2.0.
  if (compare_versions(release.version, updater.current) <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

}  // namespace

fw::Result<Updater> obtain_updater(const fw::AppContext& context) {
  const fw::UpdaterConfig& config = context.updater;
  if (config.endpoints.empty()) return fw::fail("updater", "no endpoints configured");
  FW_TRY_VALUE(key, parse_public_key(config.pubkey));
  auto current = parse_version(context.package.version);
  if (!current) return fw::fail("updater", "the running version \"" + context.package.version + "\" is not a semantic version");
  return Updater{config, key, this_platform(config.bundle_type), std::move(*current), context.package.version,
                 context.package.name};
}

fw::Result<std::optional<Release>> check_feed(const Updater& updater) {
  fw::Result<std::optional<Release>> outcome = fw::fail("updater", "no endpoints configured");
  for (const auto& endpoint : updater.config.endpoints) {
    // Each failure overwrites the one before. If the first of three endpoints fails and the second
    // answers 204, the loop ends and the third is not asked.
    outcome = ask_endpoint(updater, endpoint);
    if (outcome) break;
  }
  return outcome;
}

fw::Result<Downloaded> download_verified(const Updater& updater, const Release& release, const fs::path& folder) {
  // Our name, never one the feed chooses.
  const fs::path file = folder / (updater.platform.bundle_type == "deb" ? "update.deb" : "update.tar.gz");
  std::error_code ignored;
  if (auto downloaded = https_download(release.url, file, download_limits); !downloaded) {
    fs::remove(file, ignored);
    return std::move(downloaded).take_error();
  }
  auto verified = verify_minisign_file(updater.key, file, release.signature);
  if (!verified) {
    fs::remove(file, ignored);
    return std::move(verified).take_error();
  }
  // A signature proves the bytes, its trusted comment what they are: another
  // release, kind or machine signed with the same key is no download of this one.
  const std::string expected = release_file_name(updater.platform, updater.package, release.version_text);
  if (auto named = check_trusted_comment(verified.value().trusted_comment, expected, release.version_text); !named) {
    fs::remove(file, ignored);
    return std::move(named).take_error();
  }
  return Downloaded{file, verified.value().sha256, verified.value().size};
}

fw::Result<PreparedUpdate> download_update(const Updater& updater, const Release& release, const fs::path& running) {
  const std::string& kind = updater.platform.bundle_type;
  if (kind != "deb" && kind != "tar")
    return fw::fail("install", "this build was not packaged, so there is nothing to replace");
  std::optional<TarInstall> tar;
  if (kind == "tar") {
    if (running.empty()) return fw::fail("install", "the running program's path is unknown");
    // Looked up before the download, so an installation that cannot be replaced fails without
    // fetching anything.
    FW_TRY_VALUE(found, find_tar_install(running));
    tar = std::move(found);
  }
  FW_TRY_VALUE(folder, PrivateFolder::create());
  FW_TRY_VALUE(download, download_verified(updater, release, folder.path()));
  // The downloaded file lies inside the folder, so both must leave together for install_update to
  // find it.
  return PreparedUpdate{std::move(folder), std::move(download), std::move(tar)};
}

fw::Result<Installed> install_update(const Release& release, const PreparedUpdate& prepared) {
  if (prepared.tar) {
    FW_TRY_VALUE(installed, install_tarball(*prepared.tar, prepared.download.file, release.version_text));
    return Installed{std::move(installed.program), prepared.tar, std::move(installed.previous)};
  }
  // The hash and size come from the same read that checked the signature, so they describe exactly
  // the bytes that verified.
  FW_TRY(install_deb(LUMENBOX_UPDATE_HELPER, prepared.download.file, prepared.download.sha256,
                     prepared.download.size));
  return Installed{};  // the package replaced the program where it was
}

}  // namespace traybase::updater
