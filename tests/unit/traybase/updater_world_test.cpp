// The updater against the release host of the hermetic service world
// (tests/service/service-world.sh): real HTTPS with the world's own CA, a
// feed and releases made and signed here, the check's reports on the test
// runtime.
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "framework/system_proxy.h"
#include "release_signing.h"
#include "tests/service/recording_proxy.h"
#include "traybase/before_quit.h"
#include "traybase/tray_base_state.h"
#include "traybase/updater/https_get.h"
#include "traybase/updater/install.h"
#include "traybase/updater/update_service.h"
#include "traybase/updater/updater.h"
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

  // The trusted comment a release signs its `bundle` file of `version` with.
  static std::string signed_as(const std::string& bundle, const std::string& version) {
    return "file:" + release_file_name(this_platform(bundle), "lumenbox", version) + " version:" + version;
  }

  // Writes `bytes` as a release artifact with its minisign signature (by
  // `signer`, this test's key by default), signed as the tarball of 2.0.8
  // unless `comment` says otherwise; returns the signature as the feed carries it.
  std::string publish(const std::string& file, const std::string& bytes,
                      const release_signing::SigningKey* signer = nullptr,
                      const std::string& comment = signed_as("tar", "2.0.8")) {
    release_signing::write(folder / file, bytes);
    return release_signing::base64(release_signing::sign(signer ? *signer : key, folder / file, false, comment));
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
    publish_feed("2.0.8", artifact,
                 release_signing::base64(release_signing::sign(key, folder / artifact, false, signed_as(bundle, "2.0.8"))));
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
    file = downloaded.value().file;
    sha256 = downloaded.value().sha256;
  }

  std::string name;
  fs::path folder, keys;
  release_signing::SigningKey key;
  std::optional<PrivateFolder> downloads;
  std::array<std::uint8_t, 32> sha256{};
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
  // Sound signatures by the right key, of other files than this build's 2.0.8 tarball.
  const std::string as_package = publish("package.tar.gz", "the real release", nullptr, signed_as("deb", "2.0.8"));
  const std::string no_version = publish("plain.tar.gz", "the real release", nullptr, "timestamp:0\tfile:release");
  const std::string other_machine = publish(
      "machine.tar.gz", "the real release", nullptr,
      "file:" + release_file_name(Platform{"linux", "sparc64", "tar"}, "lumenbox", "2.0.8") + " version:2.0.8");
  auto refusal = [](const std::string& comment, const std::string& version) {
    return "signature: signed as \"" + comment + "\", not as \"" + signed_as("tar", version) + "\"";
  };

  struct Case {
    const char* what;
    const char* artifact;
    std::string signature;
    std::string version;  // the feed's
    std::string error;    // "" when it verifies
  };
  const Case cases[] = {
      {"sound", "good.tar.gz", good, "2.0.8", ""},
      {"a changed byte", "tampered.tar.gz", tampered_signature, "2.0.8",
       "signature: does not verify: the file is not the one signed"},
      {"another key", "foreign.tar.gz", foreign, "2.0.8", "signature: made with another key (the key ids differ)"},
      {"no signature file", "good.tar.gz", "bm90IGEgc2lnbmF0dXJl", "2.0.8", "signature: not a minisign signature file"},
      {"no such download", "missing.tar.gz", good, "2.0.8",
       "download " + url("missing.tar.gz") + ": the server answered 404"},
      // The signed 2.0.8 offered as 9.9.9 would be installed again at every start.
      {"2.0.8 offered as 9.9.9", "good.tar.gz", good, "9.9.9", refusal(signed_as("tar", "2.0.8"), "9.9.9")},
      {"the Debian package's signature", "package.tar.gz", as_package, "2.0.8",
       refusal(signed_as("deb", "2.0.8"), "2.0.8")},
      {"another machine's tarball", "machine.tar.gz", other_machine, "2.0.8",
       refusal("file:lumenbox-2.0.8-linux-sparc64.tar.gz version:2.0.8", "2.0.8")},
      {"minisign's own comment", "plain.tar.gz", no_version, "2.0.8", refusal("timestamp:0\tfile:release", "2.0.8")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto folder_for = PrivateFolder::create();
    ASSERT_TRUE(folder_for.ok());
    Release release;
    release.url = url(c.artifact);
    release.signature = c.signature;
    release.version_text = c.version;
    auto downloaded = download_verified(updater.value(), release, folder_for.value().path());
    if (c.error.empty()) {
      ASSERT_TRUE(downloaded.ok()) << downloaded.error();
      EXPECT_EQ(release_signing::read(downloaded.value().file), "the real release");
    } else {
      ASSERT_FALSE(downloaded.ok());
      EXPECT_EQ(downloaded.error(), c.error);
      // Nothing unverified stays behind.
      EXPECT_TRUE(fs::is_empty(folder_for.value().path()));
    }
  }
}

TEST_F(ReleaseHost, AFailedInstallationLeavesTheProgramRunningAsBefore) {
  // Packaged as a Debian package, installation on: the download does not
  // verify as the release offered, so nothing is handed to the package
  // manager, nothing restarts, and the program never began to quit.
  const std::string package = release_file_name(this_platform("deb"), "lumenbox", "2.0.8");
  const std::string tampered = publish("tampered.deb", "package", nullptr, signed_as("deb", "2.0.8"));
  release_signing::write(folder / "tampered.deb", "package, tampered");
  const std::string signed_2_0_8 = publish(package, "package", nullptr, signed_as("deb", "2.0.8"));
  struct Case {
    const char* what;
    std::string version, artifact, signature, error;
  };
  const Case cases[] = {
      {"a changed byte", "2.0.8", "tampered.deb", tampered,
       "signature: does not verify: the file is not the one signed"},
      {"the signed 2.0.8 offered as 9.9.9", "9.9.9", package, signed_2_0_8,
       "signature: signed as \"" + signed_as("deb", "2.0.8") + "\", not as \"" + signed_as("deb", "9.9.9") + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish_feed(c.version, c.artifact, c.signature);
    CheckedApp checked(context_with(config(url("latest.json"), true, "deb")));
    ASSERT_TRUE(init_tray_base(checked.app(), TrayBaseConfig{}).ok());
    std::atomic<int> hook_runs = 0;
    set_before_quit_hook(checked.app(), [&](fw::AppHandle) { ++hook_runs; });

    auto interactive = checked.check(true);
    EXPECT_EQ(interactive.lines, (std::vector<std::string>{"[updater] found 2.0.7 -> " + c.version + ", downloading\u2026",
                                                           "[updater] install failed: " + c.error}));
    EXPECT_EQ(interactive.statuses, (std::vector<json>{status("checking"), status("error", c.error)}));
    ASSERT_EQ(interactive.boxes.size(), 2u);
    EXPECT_EQ(interactive.boxes[0].second,
              "Version " + c.version + " is available (you have 2.0.7).\n\nDownloading and installing\u2026");
    EXPECT_EQ(interactive.boxes[1].first, "App \u2014 Update Failed");
    EXPECT_EQ(interactive.boxes[1].second, "Could not install the update.\n\n" + c.error);
    EXPECT_EQ(hook_runs, 0);  // nothing to install: the program did not begin to quit
    EXPECT_FALSE(app_quitting(checked.app()));
    EXPECT_TRUE(requested(c.artifact));

    auto background = checked.check(false);
    EXPECT_EQ(background.statuses, (std::vector<json>{status("available", c.version), status("error", c.error)}));
    EXPECT_TRUE(background.boxes.empty());
    EXPECT_FALSE(app_quitting(checked.app()));
  }
}

// While a download runs (for up to half an hour) the program goes on as
// usual: it is not quitting, and a second check (the tray's, while the
// background one downloads) does not start another installation beside it.
TEST_F(ReleaseHost, DuringADownloadTheProgramGoesOnAndNoSecondCheckStarts) {
  const std::string signature = publish("held.deb", "package", nullptr, signed_as("deb", "2.0.8"));
  release_signing::write(folder / "held.deb", "package, tampered");
  publish_feed("2.0.8", "held.deb", signature);
  json feed = json::parse(release_signing::read(folder / "latest.json"));
  for (auto& entry : feed["platforms"]) entry["url"] = std::string(host) + "/hold/" + name + "/held.deb";
  release_signing::write(folder / "latest.json", feed.dump());

  CheckedApp checked(context_with(config(url("latest.json"), true, "deb")));
  ASSERT_TRUE(init_tray_base(checked.app(), TrayBaseConfig{}).ok());
  std::atomic<int> hook_runs = 0;
  set_before_quit_hook(checked.app(), [&](fw::AppHandle) { ++hook_runs; });

  std::optional<bool> quitting_while_downloading;
  std::atomic<bool> second_ended = false;
  std::thread second;
  std::thread observer([&] {
    // The download has begun once the host was asked for it.
    auto asked = [&] {
      std::ifstream log(std::getenv("SERVICE_LOG"));
      for (std::string line; std::getline(log, line);)
        if (json::parse(line).value("path", "") == "/hold/" + name + "/held.deb") return true;
      return false;
    };
    for (int i = 0; i < 300 && !asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    quitting_while_downloading = app_quitting(checked.app());
    second = std::thread([&] {
      check_for_updates(checked.app(), true);
      second_ended = true;
    });
    for (int i = 0; i < 100 && !second_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release_signing::write(folder / "held.deb.go", "");
  });
  auto first = checked.check(true);
  observer.join();
  second.join();

  EXPECT_EQ(quitting_while_downloading, std::optional<bool>(false));
  EXPECT_EQ(hook_runs, 0);
  const std::string error = "signature: does not verify: the file is not the one signed";
  EXPECT_EQ(first.lines, (std::vector<std::string>{"[updater] found 2.0.7 -> 2.0.8, downloading\u2026",
                                                   "[updater] a check is running already",
                                                   "[updater] install failed: " + error}));
  std::vector<std::string> bodies;
  for (const auto& box : first.boxes) bodies.push_back(box.second);
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        "Version 2.0.8 is available (you have 2.0.7).\n\nDownloading and installing\u2026",
                        "A check for updates is running already.",
                        "Could not install the update.\n\n" + error}));
  EXPECT_FALSE(app_quitting(checked.app()));
}

// Behind a company proxy set in GNOME's settings as a user sets it (the real
// gsettings tool, through dconf): the feed and the download go through the
// proxy's tunnel, TLS checked end to end; a host the user excluded is
// reached directly, also as a redirect's next hop; a proxy that is down is a
// failure, never a way round it; and "no proxy" is no proxy, whatever the
// proxy variables of the environment say. Each setting is awaited as the
// desktop's resolver sees it, since it follows the changes as they come.
TEST_F(ReleaseHost, EveryFetchFollowsTheDesktopsProxyForItsURL) {
  std::string why;
  auto proxy = service::RecordingProxy::start(keys, why);
  ASSERT_TRUE(proxy.has_value()) << why;
  // Read once, when the process first asks for settings or a proxy.
  ::setenv("GSETTINGS_BACKEND", "dconf", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  // What libcurl would take on its own if told nothing: a proxy that is not there.
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  auto gsettings = [&](const std::string& schema, const std::string& key, const std::string& value) {
    ASSERT_EQ(release_signing::run({"gsettings", "set", schema, key, value}), "") << schema << " " << key;
  };
  // The desktop's answer for the release host, once its resolver has taken the change in.
  auto await_answer = [&](const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> answer;
    while (std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      auto found = fw::system_proxies_for(std::string(host) + "/");
      ASSERT_TRUE(found.ok()) << found.error();
      answer = found.value();
      if (!answer.empty() && answer[0] == expected) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the desktop's resolver still answers " << testing::PrintToString(answer) << ", not " << expected;
  };
  const std::string releases_tunnel = "releases.lumenbox.test:443";
  const std::string service_tunnel = "www.icloud.com:443";
  const std::string through = "http://127.0.0.1:" + std::to_string(proxy->port());

  gsettings("org.gnome.system.proxy", "ignore-hosts", "['localhost', '127.0.0.0/8', '::1', 'www.icloud.com']");
  gsettings("org.gnome.system.proxy.https", "host", "127.0.0.1");
  gsettings("org.gnome.system.proxy.https", "port", std::to_string(proxy->port()));
  gsettings("org.gnome.system.proxy", "mode", "manual");
  ASSERT_NO_FATAL_FAILURE(await_answer(through));

  publish_feed("2.0.8", "good.tar.gz", publish("good.tar.gz", "the real release"));
  auto updater = obtain_updater(context_with(config(url("latest.json"))));
  ASSERT_TRUE(updater.ok()) << updater.error();
  auto found = check_feed(updater.value());
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found.value().has_value());
  auto private_folder = PrivateFolder::create();
  ASSERT_TRUE(private_folder.ok());
  auto downloaded = download_verified(updater.value(), *found.value(), private_folder.value().path());
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  EXPECT_EQ(proxy->tunnels_to(releases_tunnel), 2u) << "the feed and the download each through a tunnel: "
                                                    << testing::PrintToString(proxy->tunnels());
  EXPECT_TRUE(requested("latest.json") && requested("good.tar.gz"));

  auto excluded = https_get("https://www.icloud.com/photos", feed_limits);
  ASSERT_TRUE(excluded.ok()) << excluded.error();
  EXPECT_EQ(excluded.value().status, 200);
  auto redirected = https_get(std::string(host) + "/redirect?to=https://www.icloud.com/photos", feed_limits);
  ASSERT_TRUE(redirected.ok()) << redirected.error();
  EXPECT_EQ(redirected.value().status, 200);
  EXPECT_EQ(proxy->tunnels_to(releases_tunnel), 3u) << "the redirect's first hop went direct";
  EXPECT_EQ(proxy->tunnels_to(service_tunnel), 0u) << "an excluded host went through the proxy";

  // The proxy down: the fetch fails, it does not go round it.
  gsettings("org.gnome.system.proxy.https", "port", "9");
  ASSERT_NO_FATAL_FAILURE(await_answer("http://127.0.0.1:9"));
  auto refused = https_get(url("latest.json"), feed_limits);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("fetch " + url("latest.json") + ": Failed to connect to 127.0.0.1 port 9"))
      << refused.error();

  gsettings("org.gnome.system.proxy", "mode", "none");
  ASSERT_NO_FATAL_FAILURE(await_answer("direct://"));
  const std::size_t tunnels_before = proxy->tunnels().size();
  auto direct = https_get(url("latest.json"), feed_limits);
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(direct.value().status, 200);
  EXPECT_EQ(proxy->tunnels().size(), tunnels_before);
  ::unsetenv("https_proxy");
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
  EXPECT_EQ(installed.value().program, root / "2.0.8/bin/lumenbox");
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("2.0.8"));
  EXPECT_EQ(release_signing::read(root / "current/bin/lumenbox"), "#!/bin/sh\necho 2.0.8\n");
}

// The package goes to the root helper through pkexec, and apt-get gets
// root's own copy of exactly the bytes that verified. Stand-ins for pkexec
// and apt-get (tests/support/root-tool-stand-in.sh), laid over /usr/bin in
// this world's own mount namespace (this machine may have no pkexec to bind
// over), note what they were given; the pkexec stand-in runs the real
// helper, as root, as pkexec would. Another process of the user may replace
// the downloaded file meanwhile (during the password prompt): with other
// bytes, a pipe, a device, a link or a longer file. Then nothing is
// installed, and the helper neither hangs nor copies more than the verified
// length.
TEST_F(ReleaseHost, AVerifiedDebianPackageReachesAptGetByteForByte) {
  const fs::path record = keys / "pkexec.record";
  const fs::path installed = keys / "apt-get.record";
  const fs::path replacement = keys / "replacement";  // the pkexec stand-in writes it over the package
  const fs::path swap = keys / "swap.sh";
  const fs::path stand_ins = keys / "stand-ins";
  fs::create_directories(stand_ins);
  // The helper makes its folder after its checks of the path and before it
  // reads: the moment another process swaps something in, here.
  fs::copy_file("/usr/bin/mktemp", stand_ins / "mktemp.real");
  release_signing::write(stand_ins / "mktemp", "#!/bin/sh\nif [ -f " + swap.string() + " ]; then sh " +
                                                   swap.string() + "; fi\nexec " +
                                                   (stand_ins / "mktemp.real").string() + " \"$@\"\n");
  for (const char* tool : {"pkexec", "apt-get"})
    release_signing::write(stand_ins / tool, std::string("#!/bin/sh\nexec sh ") + ROOT_TOOL_STAND_IN + " " +
                                                 keys.string() + " " + tool + " \"$@\"\n");
  for (const char* tool : {"pkexec", "apt-get", "mktemp", "mktemp.real"})
    fs::permissions(stand_ins / tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  ASSERT_EQ(release_signing::run({"mount", "-t", "overlay", "overlay", "-o",
                                  "lowerdir=" + stand_ins.string() + ":/usr/bin", "/usr/bin"}),
            "");

  // A package of each version: 2.0.8 is offered, 2.0.6 the swapped-in one.
  auto build_package = [&](const std::string& version, const fs::path& out) {
    const fs::path tree = keys / ("package-" + version);
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/bin");
    release_signing::write(tree / "DEBIAN/control",
                           "Package: lumenbox\nVersion: " + version +
                               "\nArchitecture: all\nMaintainer: Lumenbox contributors "
                               "<dev@lumenbox.test>\nDescription: Lumenbox for Linux\n");
    release_signing::write(tree / "usr/bin/lumenbox", "#!/bin/sh\n");
    ASSERT_EQ(release_signing::run({"dpkg-deb", "--root-owner-group", "--build", tree.string(), out.string()}), "");
  };
  ASSERT_NO_FATAL_FAILURE(build_package("2.0.8", folder / "lumenbox_2.0.8_all.deb"));
  ASSERT_NO_FATAL_FAILURE(build_package("2.0.6", keys / "other.deb"));
  fs::path file;
  ASSERT_NO_FATAL_FAILURE(offer_and_download("lumenbox_2.0.8_all.deb", "deb", "latest.json", file));
  EXPECT_EQ(file.parent_path(), downloads->path());
  EXPECT_EQ(fs::status(downloads->path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const fs::path helper = fs::path(LUMENBOX_SOURCE_DIR) / "packaging/install-update";
  const std::uint64_t size = fs::file_size(file);
  const std::string handed =
      helper.string() + "\n" + file.string() + "\n" + hex(sha256) + "\n" + std::to_string(size) + "\n";

  // As verified: root's copy, in a folder only root can enter, goes to apt-get.
  auto sound = install_deb(helper, file, sha256, size);
  ASSERT_TRUE(sound.ok()) << sound.error();
  EXPECT_EQ(release_signing::read(record), handed);
  const std::string apt_get = release_signing::read(installed);
  EXPECT_TRUE(apt_get.starts_with("install\n-y\n/var/cache/lumenbox-update.")) << apt_get;
  EXPECT_TRUE(apt_get.ends_with("/update.deb\nroot 700\nPackage: lumenbox\nVersion: 2.0.8\n")) << apt_get;

  // Swapped after verification: refused, and apt-get never runs.
  fs::remove(installed);
  fs::copy_file(keys / "other.deb", replacement);
  auto swapped = install_deb(helper, file, sha256, size);
  ASSERT_FALSE(swapped.ok());
  EXPECT_TRUE(swapped.error().starts_with("install: pkexec: "));
  EXPECT_TRUE(swapped.error().ends_with("(install-update: the package changed after it was verified; nothing was "
                                        "installed)"))
      << swapped.error();
  EXPECT_FALSE(fs::exists(installed));
  fs::remove(replacement);

  // Something else at that path by the time root reads it, after its checks.
  const std::string verified = release_signing::read(file);
  const struct {
    const char* what;
    std::string script;
    std::string error;
  } swaps[] = {
      {"a pipe nobody writes to", "rm -f \"$1\"; mkfifo \"$1\"", file.string() + " is not a regular file"},
      {"the device of /dev/zero", "rm -f \"$1\"; mknod \"$1\" c 1 5", file.string() + " is not a regular file"},
      {"a link to /dev/zero", "rm -f \"$1\"; ln -s /dev/zero \"$1\"", file.string() + ": "},
      {"the package with more after it", "head -c 65536 /dev/zero >>\"$1\"",
       file.string() + " holds " + std::to_string(size + 65536) + " bytes, not the " + std::to_string(size) +
           " that were verified"},
  };
  for (const auto& c : swaps) {
    SCOPED_TRACE(c.what);
    release_signing::write(swap, "set -- '" + file.string() + "'\n" + c.script + "\n");
    auto refused = install_deb(helper, file, sha256, size);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("(install-update: " + c.error), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(installed));
    fs::remove(file);
    release_signing::write(file, verified);
  }
  fs::remove(swap);
  // Root's copies are gone either way.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator("/var/cache"))
    if (entry.path().filename().string().starts_with("lumenbox-update.")) left.push_back(entry.path());
  EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

}  // namespace
}  // namespace traybase::updater
