#include "traybase/updater/update_service.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "traybase/updater/https_get.h"
#include "traybase/updater/install.h"

namespace traybase::updater {
namespace fs = std::filesystem;
namespace {

fw::Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fw::fail("read " + path.string(), "cannot open");
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fw::fail("read " + path.string(), "read error");
  return bytes;
}

// The program this process runs, as the kernel knows it.
fs::path running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}

fw::Result<std::optional<Release>> ask_endpoint(const Updater& updater, const std::string& endpoint) {
  const std::string url = expand_endpoint(endpoint, updater.current_text, updater.platform);
  FW_TRY_VALUE(fetched, https_get(url, feed_limits));
  if (fetched.status == 204) return std::optional<Release>();
  if (fetched.status < 200 || fetched.status > 299)
    return fw::fail("fetch " + url, "the server answered " + std::to_string(fetched.status));
  FW_TRY_VALUE(release, parse_feed(fetched.body, platform_keys(updater.platform)));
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
  return Updater{config, key, this_platform(config.bundle_type), std::move(*current), context.package.version};
}

fw::Result<std::optional<Release>> check_feed(const Updater& updater) {
  fw::Result<std::optional<Release>> outcome = fw::fail("updater", "no endpoints configured");
  for (const auto& endpoint : updater.config.endpoints) {
    outcome = ask_endpoint(updater, endpoint);
    if (outcome) break;
  }
  return outcome;
}

fw::Result<fs::path> download_verified(const Updater& updater, const Release& release, const fs::path& folder) {
  // Our name, never one the feed chooses.
  const fs::path file = folder / (updater.platform.bundle_type == "deb" ? "update.deb" : "update.tar.gz");
  if (auto downloaded = https_download(release.url, file, download_limits); !downloaded) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return std::move(downloaded).take_error();
  }
  auto bytes = read_whole(file);
  auto verified = bytes ? verify_minisign_base64(updater.key, bytes.value(), release.signature)
                        : fw::Result<std::string>(std::move(bytes).take_error());
  if (!verified) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return std::move(verified).take_error();
  }
  return file;
}

fw::Result<fs::path> download_and_install(const Updater& updater, const Release& release) {
  const std::string& kind = updater.platform.bundle_type;
  if (kind != "deb" && kind != "tar")
    return fw::fail("install", "this build was not packaged, so there is nothing to replace");
  std::optional<TarInstall> tar;
  if (kind == "tar") {
    const fs::path running = running_executable();
    if (running.empty()) return fw::fail("install", "the running program's path is unknown");
    FW_TRY_VALUE(found, find_tar_install(running));
    tar = std::move(found);
  }
  FW_TRY_VALUE(folder, PrivateFolder::create());
  FW_TRY_VALUE(file, download_verified(updater, release, folder.path()));
  if (tar) return install_tarball(*tar, file, release.version_text);
  FW_TRY(install_deb(file));
  return fs::path();  // the package replaced the program where it was
}

}  // namespace traybase::updater
