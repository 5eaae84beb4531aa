// The updater against the release host of the hermetic service world
// (tests/service/service-world.sh): real HTTPS with the world's own CA, a
// feed and releases made and signed here, the check's reports on the test
// runtime.
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "release_signing.h"
#include "traybase/before_quit.h"
#include "traybase/tray_base_state.h"
#include "traybase/updater/install.h"
#include "traybase/updater/update_service.h"
#include "update_check_fixture.h"

namespace traybase::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using update_check::CheckedApp;
using update_check::context_with;

constexpr const char* host = "https://releases.lumenbox.test";

json status(const char* word, json detail = nullptr) { return {{"status", word}, {"detail", detail}}; }

// A folder of the release host for this test alone, and a signing key.
class ReleaseHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* served = std::getenv("SERVICE_RELEASES_DIR");
    ASSERT_NE(served, nullptr) << "run inside service-world.sh with SERVICE_RELEASES_DIR set";
    name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder = fs::path(served) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string pattern = (fs::temp_directory_path() / "updater-keys-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    keys = pattern;
    key = release_signing::make_key(keys, "release");
  }
  void TearDown() override {
    fs::remove_all(folder);
    fs::remove_all(keys);
  }

  std::string url(const std::string& file) const { return std::string(host) + "/" + name + "/" + file; }

  // Writes `bytes` as a release artifact with its minisign signature (by
  // `signer`, this test's key by default); returns the signature as the feed carries it.
  std::string publish(const std::string& file, const std::string& bytes, const release_signing::SigningKey* signer = nullptr) {
    release_signing::write(folder / file, bytes);
    return release_signing::base64(release_signing::sign(signer ? *signer : key, folder / file, false));
  }

  // Writes latest.json offering `version` for linux-<arch>-tar.
  void publish_feed(const std::string& version, const std::string& artifact, const std::string& signature) {
    json feed = {{"version", version},
                 {"notes", "Fixes."},
                 {"pub_date", "2026-12-14T12:00:00Z"},
                 {"platforms",
                  {{platform_keys(this_platform("tar"))[0], {{"url", url(artifact)}, {"signature", signature}}},
                   {platform_keys(this_platform("deb"))[0], {{"url", url(artifact)}, {"signature", signature}}}}}};
    release_signing::write(folder / "latest.json", feed.dump());
  }

  fw::UpdaterConfig config(std::string endpoint, bool install = false, std::string bundle = "tar") const {
    return {{std::move(endpoint)}, key.public_base64(), install, std::move(bundle)};
  }

  // Whether the release host was asked for `file` of this test.
  bool requested(const std::string& file) const {
    std::ifstream log(std::getenv("SERVICE_LOG"));
    const std::string path = "/" + name + "/" + file;
    for (std::string line; std::getline(log, line);)
      if (json::parse(line).value("path", "") == path) return true;
    return false;
  }

  // Signs `artifact` (a file of this test's folder), offers it as 2.0.8, and
  // has an updater of a build packaged as `bundle` find, download and
  // verify it into `downloads`; the verified file goes to `file`.
  void offer_and_download(const std::string& artifact, const std::string& bundle, const std::string& feed,
                          fs::path& file) {
    publish_feed("2.0.8", artifact, release_signing::base64(release_signing::sign(key, folder / artifact, false)));
    auto updater = obtain_updater(context_with(config(url(feed), true, bundle)));
    ASSERT_TRUE(updater.ok()) << updater.error();
    auto found = check_feed(updater.value());
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found.value().has_value());
    auto private_folder = PrivateFolder::create();
    ASSERT_TRUE(private_folder.ok());
    downloads.emplace(std::move(private_folder).value());
    auto downloaded = download_verified(updater.value(), *found.value(), downloads->path());
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    file = downloaded.value();
  }

  std::string name;
  fs::path folder, keys;
  release_signing::SigningKey key;
  std::optional<PrivateFolder> downloads;
};

TEST_F(ReleaseHost, NothingNewerIsUpToDateAndOnlyTheInteractiveCheckSaysSo) {
  publish_feed("2.0.7", "unused.tar.gz", "c2ln");
  for (const std::string& endpoint : {std::string(host) + "/status/204", url("latest.json?v={{current_version}}")}) {
    SCOPED_TRACE(endpoint);
    CheckedApp checked(context_with(config(endpoint)));
    auto interactive = checked.check(true);
    EXPECT_EQ(interactive.statuses, (std::vector<json>{status("checking"), status("uptodate", "2.0.7")}));
    ASSERT_EQ(interactive.boxes.size(), 1u);
    EXPECT_EQ(interactive.boxes[0].first, "lumenbox \u2014 Up to Date");
    EXPECT_EQ(interactive.boxes[0].second, "You're running the latest version (2.0.7).");
    EXPECT_TRUE(interactive.lines.empty());

    auto background = checked.check(false);
    EXPECT_EQ(background.statuses, std::vector<json>{status("uptodate", "2.0.7")});
    EXPECT_TRUE(background.boxes.empty());
  }
  // An older release is no update either.
  CheckedApp newer_program(context_with(config(url("latest.json")), "2.1.0"));
  EXPECT_EQ(newer_program.check(false).statuses, std::vector<json>{status("uptodate", "2.1.0")});
}

TEST_F(ReleaseHost, EveryUnusableFeedIsACheckErrorThatSaysWhy) {
  release_signing::write(folder / "malformed.json", "{\"version\": \"2.0.8\", ");
  release_signing::write(folder / "other-platform.json",
                         R"({"version":"2.0.8","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"c2ln"}}})");
  release_signing::write(folder / "huge.json", std::string(2 * 1024 * 1024, ' ') + "{}");
  const std::string keys_text = platform_keys(this_platform("tar"))[0] + " or " + platform_keys(this_platform("tar"))[1];
  // libcurl's words for a scheme it was told not to use.
  const std::string http_refused = "Protocol \"http\" not supported or disabled in libcurl";
  struct Case {
    std::string endpoint;
    std::string error_start;
  };
  const Case cases[] = {
      {std::string(host) + "/status/500", "fetch https://releases.lumenbox.test/status/500: the server answered 500"},
      {std::string(host) + "/status/404", "fetch https://releases.lumenbox.test/status/404: the server answered 404"},
      {url("malformed.json"), "feed: not a JSON document"},
      {url("other-platform.json"), "feed: no platform entry for " + keys_text},
      {url("huge.json"), "fetch " + url("huge.json") + ": the response is larger than 1048576 bytes"},
      // Nothing listens there: the feed cannot be reached.
      {"https://releases.lumenbox.test:8443/latest.json",
       "fetch https://releases.lumenbox.test:8443/latest.json: Failed to connect"},
      // Plain http is refused, directly and behind a redirect.
      {"http://releases.lumenbox.test/latest.json",
       "fetch http://releases.lumenbox.test/latest.json: " + http_refused},
      {std::string(host) + "/redirect?to=http://releases.lumenbox.test/latest.json",
       "fetch https://releases.lumenbox.test/redirect?to=http://releases.lumenbox.test/latest.json: " + http_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    CheckedApp checked(context_with(config(c.endpoint)));
    auto outcome = checked.check(true);
    ASSERT_EQ(outcome.lines.size(), 1u);
    const std::string error = outcome.lines[0].substr(std::string("[updater] check failed: ").size());
    EXPECT_TRUE(outcome.lines[0].starts_with("[updater] check failed: " + c.error_start)) << outcome.lines[0];
    EXPECT_EQ(outcome.statuses, (std::vector<json>{status("checking"), status("error", error)}));
    ASSERT_EQ(outcome.boxes.size(), 1u);
    EXPECT_EQ(outcome.boxes[0].first, "lumenbox \u2014 Check for Updates");
    EXPECT_EQ(outcome.boxes[0].second, "Could not check for updates.\n\n" + error);
  }
}

TEST_F(ReleaseHost, ADevelopmentBuildReportsANewerReleaseAndDownloadsNothing) {
  publish_feed("2.0.8", "lumenbox-2.0.8.tar.gz", publish("lumenbox-2.0.8.tar.gz", "release"));
  CheckedApp checked(context_with(config(url("latest.json"), false)));
  ASSERT_TRUE(init_tray_base(checked.app(), TrayBaseConfig{}).ok());

  auto interactive = checked.check(true);
  EXPECT_EQ(interactive.lines, std::vector<std::string>{"[updater] found 2.0.7 -> 2.0.8, downloading\u2026"});
  EXPECT_EQ(interactive.statuses, (std::vector<json>{status("checking"), status("available", "2.0.8")}));
  ASSERT_EQ(interactive.boxes.size(), 1u);
  EXPECT_EQ(interactive.boxes[0].first, "App \u2014 Update Available");
  EXPECT_EQ(interactive.boxes[0].second,
            "Version 2.0.8 is available (you have 2.0.7).\n\nInstall a release build to apply updates.");

  auto background = checked.check(false);
  EXPECT_EQ(background.statuses, std::vector<json>{status("available", "2.0.8")});
  EXPECT_TRUE(background.boxes.empty());
  EXPECT_FALSE(app_quitting(checked.app()));
  EXPECT_FALSE(requested("lumenbox-2.0.8.tar.gz"));
}

TEST_F(ReleaseHost, ADownloadInstallsOnlyWhenItsSignatureVerifies) {
  auto updater = obtain_updater(context_with(config(url("latest.json"))));
  ASSERT_TRUE(updater.ok()) << updater.error();
  const auto other = release_signing::make_key(keys, "other");
  const std::string good = publish("good.tar.gz", "the real release");
  const std::string tampered_signature = publish("tampered.tar.gz", "the real release");
  release_signing::write(folder / "tampered.tar.gz", "the real release, changed");
  const std::string foreign = publish("foreign.tar.gz", "the real release", &other);

  struct Case {
    const char* artifact;
    std::string signature;
    std::string error;  // "" when it verifies
  };
  const Case cases[] = {
      {"good.tar.gz", good, ""},
      {"tampered.tar.gz", tampered_signature, "signature: does not verify: the file is not the one signed"},
      {"foreign.tar.gz", foreign, "signature: made with another key (the key ids differ)"},
      {"good.tar.gz", "bm90IGEgc2lnbmF0dXJl", "signature: not a minisign signature file"},
      {"missing.tar.gz", good, "download " + url("missing.tar.gz") + ": the server answered 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.artifact);
    auto folder_for = PrivateFolder::create();
    ASSERT_TRUE(folder_for.ok());
    Release release;
    release.url = url(c.artifact);
    release.signature = c.signature;
    auto downloaded = download_verified(updater.value(), release, folder_for.value().path());
    if (c.error.empty()) {
      ASSERT_TRUE(downloaded.ok()) << downloaded.error();
      EXPECT_EQ(release_signing::read(downloaded.value()), "the real release");
    } else {
      ASSERT_FALSE(downloaded.ok());
      EXPECT_EQ(downloaded.error(), c.error);
      // Nothing unverified stays behind.
      EXPECT_TRUE(fs::is_empty(folder_for.value().path()));
    }
  }
}

TEST_F(ReleaseHost, AFailedInstallationLeavesTheProgramRunningAsBefore) {
  // Packaged as a Debian package, installation on: the download is tampered
  // with, so nothing is handed to the package manager and nothing restarts.
  const std::string signature = publish("lumenbox_2.0.8.deb", "package");
  release_signing::write(folder / "lumenbox_2.0.8.deb", "package, tampered");
  publish_feed("2.0.8", "lumenbox_2.0.8.deb", signature);
  CheckedApp checked(context_with(config(url("latest.json"), true, "deb")));
  ASSERT_TRUE(init_tray_base(checked.app(), TrayBaseConfig{}).ok());
  std::atomic<int> hook_runs = 0;
  set_before_quit_hook(checked.app(), [&](fw::AppHandle) { ++hook_runs; });

  const std::string error = "signature: does not verify: the file is not the one signed";
  auto interactive = checked.check(true);
  EXPECT_EQ(interactive.lines, (std::vector<std::string>{"[updater] found 2.0.7 -> 2.0.8, downloading\u2026",
                                                         "[updater] install failed: " + error}));
  EXPECT_EQ(interactive.statuses, (std::vector<json>{status("checking"), status("error", error)}));
  ASSERT_EQ(interactive.boxes.size(), 2u);
  EXPECT_EQ(interactive.boxes[0].second,
            "Version 2.0.8 is available (you have 2.0.7).\n\nDownloading and installing\u2026");
  EXPECT_EQ(interactive.boxes[1].first, "App \u2014 Update Failed");
  EXPECT_EQ(interactive.boxes[1].second, "Could not install the update.\n\n" + error);
  EXPECT_EQ(hook_runs, 1);  // the sign-in was saved before the attempt
  EXPECT_FALSE(app_quitting(checked.app()));
  EXPECT_TRUE(requested("lumenbox_2.0.8.deb"));

  auto background = checked.check(false);
  EXPECT_EQ(background.statuses, (std::vector<json>{status("available", "2.0.8"), status("error", error)}));
  EXPECT_TRUE(background.boxes.empty());
  EXPECT_FALSE(app_quitting(checked.app()));
}

TEST_F(ReleaseHost, AVerifiedTarballInstallsIntoTheUsersHome) {
  // A real tarball of a release, signed, served, downloaded, verified and
  // switched in beside version 2.0.7 in a throwaway home.
  const fs::path home = keys / "home";
  const fs::path root = home / ".local/lib/lumenbox";
  fs::create_directories(root / "2.0.7/bin");
  release_signing::write(root / "2.0.7/bin/lumenbox", "old");
  fs::create_symlink("2.0.7", root / "current");
  const fs::path staging = keys / "staging";
  fs::create_directories(staging / "lumenbox-2.0.8/bin");
  release_signing::write(staging / "lumenbox-2.0.8/bin/lumenbox", "#!/bin/sh\necho 2.0.8\n");
  fs::permissions(staging / "lumenbox-2.0.8/bin/lumenbox", fs::perms::owner_all);
  ASSERT_EQ(release_signing::run({"tar", "-czf", (folder / "lumenbox-2.0.8.tar.gz").string(), "-C",
                                  staging.string(), "lumenbox-2.0.8"}),
            "");
  fs::path file;
  ASSERT_NO_FATAL_FAILURE(offer_and_download("lumenbox-2.0.8.tar.gz", "tar", "latest.json?arch={{arch}}", file));
  auto install = find_tar_install(root / "2.0.7/bin/lumenbox");
  ASSERT_TRUE(install.ok()) << install.error();
  auto installed = install_tarball(install.value(), file, "2.0.8");
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed.value(), root / "2.0.8/bin/lumenbox");
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("2.0.8"));
  EXPECT_EQ(release_signing::read(root / "current/bin/lumenbox"), "#!/bin/sh\necho 2.0.8\n");
}

TEST_F(ReleaseHost, AVerifiedDebianPackageIsHandedToAptGetThroughPkexec) {
  // A stand-in for pkexec, laid over /usr/bin in this world's own mount
  // namespace (this machine may have no pkexec to bind over), notes what it
  // was given and whether that is a well-formed package.
  const fs::path record = keys / "pkexec.record";
  const fs::path stand_ins = keys / "stand-ins";
  fs::create_directories(stand_ins);
  release_signing::write(stand_ins / "pkexec", "#!/bin/sh\n{ printf '%s\\n' \"$@\"; dpkg-deb --field \"$4\" Package Version; } >" +
                                                   record.string() + " 2>&1\n");
  fs::permissions(stand_ins / "pkexec", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  ASSERT_EQ(release_signing::run({"mount", "-t", "overlay", "overlay", "-o",
                                  "lowerdir=" + stand_ins.string() + ":/usr/bin", "/usr/bin"}),
            "");

  const fs::path tree = keys / "package";
  fs::create_directories(tree / "DEBIAN");
  fs::create_directories(tree / "usr/bin");
  release_signing::write(tree / "DEBIAN/control",
                         "Package: lumenbox\nVersion: 2.0.8\nArchitecture: all\nMaintainer: Lumenbox contributors "
                         "<dev@lumenbox.test>\nDescription: Lumenbox for Linux\n");
  release_signing::write(tree / "usr/bin/lumenbox", "#!/bin/sh\n");
  ASSERT_EQ(release_signing::run({"dpkg-deb", "--root-owner-group", "--build", tree.string(),
                                  (folder / "lumenbox_2.0.8_all.deb").string()}),
            "");
  fs::path file;
  ASSERT_NO_FATAL_FAILURE(offer_and_download("lumenbox_2.0.8_all.deb", "deb", "latest.json", file));
  EXPECT_EQ(file.parent_path(), downloads->path());
  EXPECT_EQ(fs::status(downloads->path()).permissions() & fs::perms::all, fs::perms::owner_all);

  ASSERT_TRUE(install_deb(file).ok());
  EXPECT_EQ(release_signing::read(record),
            "/usr/bin/apt-get\ninstall\n-y\n" + file.string() + "\nPackage: lumenbox\nVersion: 2.0.8\n");
}

}  // namespace
}  // namespace traybase::updater
