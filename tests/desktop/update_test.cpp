// The updater of a real release: release 2.0.8, built by scripts/release.sh to
// ask the test release host and trust a throwaway key, installed from its
// tarball with its install.sh, finds 2.0.9 on that host at start. A sound
// download is installed and the program comes back as 2.0.9, still signed in;
// a tampered one, or one signed by another key, is refused and the program
// carries on as it was.
//
// The releases are the packaging test's (RELEASE_ARTIFACTS/<version>/, and
// other.key, which did not sign them); the release host serves
// SERVICE_RELEASES_DIR, which each test fills itself.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/tray_panel.h"
#include "tests/service/recording_proxy.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

const std::string installed_version = "2.0.8";
const std::string offered_version = "2.0.9";

std::string machine() {
  utsname system{};
  ::uname(&system);
  return system.machine;
}

std::string tarball_name(const std::string& version) {
  return "lumenbox-" + version + "-linux-" + machine() + ".tar.gz";
}

// The architecture as Debian names it.
std::string deb_arch() {
  const std::string arch = machine();
  return arch == "x86_64" ? "amd64" : arch == "aarch64" ? "arm64" : arch;
}

class UpdateTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(panel.connected()) << "no session bus";
    const char* served = std::getenv("SERVICE_RELEASES_DIR");
    ASSERT_NE(served, nullptr) << "no release host: run by ctest";
    releases_ = RELEASE_ARTIFACTS;
    served_ = served;
    for (const auto& version : {installed_version, offered_version})
      ASSERT_TRUE(fs::is_regular_file(releases_ / version / tarball_name(version)))
          << "no release " << version << " in " << releases_ << ": run packaging_release first";
    std::error_code ignored;
    fs::remove_all(served_, ignored);
    fs::create_directories(served_);
  }

  // Release 2.0.8 as a user installs its tarball: with its own installer, into
  // a throwaway home. The program to start is then the installed one.
  void install_tarball() {
    home_ = log_dir_ / "home";
    fs::create_directories(home_);
    const auto tarball = releases_ / installed_version / tarball_name(installed_version);
    ASSERT_EQ(run({"tar", "-C", log_dir_.string(), "-xzf", tarball.string()}), 0);
    const auto install_sh = log_dir_ / ("lumenbox-" + installed_version) / "install.sh";
    ASSERT_EQ(run({"env", "HOME=" + home_.string(), install_sh.string()}), 0) << read_text(log_dir_ / "tools.log");
    lib_ = home_ / ".local" / "lib" / "lumenbox";
    ASSERT_EQ(current(), installed_version);
    program_ = lib_ / "current" / "bin" / "lumenbox";
  }

  // Runs a tool to its end; its exit code, -1 when it did not end.
  int run(const std::vector<std::string>& argv) {
    const auto status = tool(argv);
    return status && status->exited ? status->code : -1;
  }

  std::string current() {
    std::error_code error;
    const auto target = fs::read_symlink(lib_ / "current", error);
    return error ? "" : target.string();
  }

  // The release host offers `version` as release.sh made it, or with these
  // bytes to download, or with this .minisig file as every entry's signature.
  void offer(const std::string& version, const std::optional<std::string>& download = std::nullopt,
             const std::optional<std::string>& signature = std::nullopt) {
    const auto from = releases_ / version;
    const auto served_tarball = served_ / version / tarball_name(version);
    fs::create_directories(served_tarball.parent_path());
    for (const auto& file : fs::directory_iterator(from))
      fs::copy_file(file.path(), served_ / version / file.path().filename(), fs::copy_options::overwrite_existing);
    if (download) std::ofstream(served_tarball, std::ios::binary | std::ios::trunc) << *download;
    auto feed = nlohmann::json::parse(read_text(from / "latest.json"));
    if (signature) {
      gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(signature->data()), signature->size());
      for (auto& entry : feed["platforms"]) entry["signature"] = text;
      g_free(text);
    }
    std::ofstream(served_ / "latest.json.tmp") << feed.dump(2);
    fs::rename(served_ / "latest.json.tmp", served_ / "latest.json");
  }

  // The processes of this home's installation, by the program they run.
  std::vector<pid_t> installed_processes() {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code gone;
      const auto exe = fs::read_symlink(entry.path() / "exe", gone).string();
      if (!gone && exe.rfind(lib_.string() + "/", 0) == 0) found.push_back(std::stoi(name));
    }
    return found;
  }

  // The stand-ins for pkexec and apt-get (tests/support/root-tool-stand-in.sh)
  // laid over /usr/bin in this world's own mount namespace, steered and
  // noting what they were given in the log folder.
  void lay_root_tools_over_usr_bin() {
    const auto stand_ins = log_dir_ / "stand-ins";
    fs::create_directories(stand_ins);
    for (const char* name : {"pkexec", "apt-get"}) {
      std::ofstream(stand_ins / name) << "#!/bin/sh\nexec sh " << ROOT_TOOL_STAND_IN << " " << log_dir_.string()
                                      << " " << name << " \"$@\"\n";
      fs::permissions(stand_ins / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    }
    const std::string layers = "lowerdir=" + stand_ins.string() + ":/usr/bin";
    ASSERT_EQ(run({"mount", "-t", "overlay", "overlay", "-o", layers, "/usr/bin"}), 0)
        << read_text(log_dir_ / "tools.log");
  }

  // The 2.0.8 Debian package unpacked into `root`: the program to start.
  void unpack_package(const fs::path& root) {
    const auto package = releases_ / installed_version / ("lumenbox_" + installed_version + "_" + deb_arch() + ".deb");
    ASSERT_EQ(run({"dpkg-deb", "-x", package.string(), root.string()}), 0) << read_text(log_dir_ / "tools.log");
    program_ = root / "usr" / "bin" / "lumenbox";
  }

  // The greyed version item of the tray menu, as a panel reads it.
  std::string version_item(Process& program) {
    const auto entries = panel.menu(TrayPanel::item_name(program.pid()));
    if (!entries) return "";
    for (const auto& entry : *entries)
      if (entry.label.rfind("Version ", 0) == 0) return entry.label;
    return "";
  }

  TrayPanel panel;
  fs::path releases_;
  fs::path served_;
  fs::path home_;
  fs::path lib_;
};

TEST_F(UpdateTest, ANewerTarballReleaseIsInstalledAndRestartsSignedIn) {
  ASSERT_NO_FATAL_FAILURE(install_tarball());
  // Signed in on 2.0.8, while the host offers nothing.
  auto& first = launch({});
  ASSERT_TRUE(sign_in_and_return_home(first).has_value());
  ASSERT_TRUE(eventually([&] { return panel.has_owner(TrayPanel::item_name(first.pid())); }, 20s));
  ASSERT_TRUE(panel.click(TrayPanel::item_name(first.pid()), "Quit"));
  const auto ended = first.wait_exit(15s);
  ASSERT_TRUE(ended.has_value() && ended->exited && ended->code == 0) << "Quit did not end 2.0.8";

  // The next start finds 2.0.9 and, in the background, installs it.
  offer(offered_version);
  auto& program = launch({});
  ASSERT_TRUE(eventually([&] { return current() == offered_version || !program.running(); }, 60s))
      << "current still points to " << current();
  const std::size_t after_switch = requests().size();
  EXPECT_TRUE(said(program, "[updater] found " + installed_version + " -> " + offered_version + ", downloading\u2026"));
  EXPECT_FALSE(said(program, "[updater] install failed"));
  EXPECT_TRUE(fs::is_regular_file(lib_ / installed_version / "bin" / "lumenbox")) << "2.0.8 was removed";

  EXPECT_TRUE(eventually([&] { return version_item(program) == "Version " + offered_version; }, 30s))
      << "the tray menu says \"" << version_item(program) << "\"";
  EXPECT_EQ(installed_processes(), std::vector<pid_t>{program.pid()}) << "not exactly one instance runs";
  EXPECT_TRUE(wait_until_shown(program, 20s).has_value()) << "the new version shows no window";

  std::size_t home = std::string::npos;
  ASSERT_TRUE(eventually(
      [&] { return (home = find_request(after_switch, service_host, "GET", home_path)) != std::string::npos; }, 30s))
      << "2.0.9 never asked for the start page";
  std::size_t first_request = after_switch;
  const auto all = requests();
  while (all[first_request].host != service_host) ++first_request;
  EXPECT_TRUE(carries_auth(all[first_request]))
      << "2.0.9's first request lost the sign-in: " << all[first_request].path << " " << all[first_request].cookie;
}

// Start at sign-in on a per-user installation names the program through
// "current", so the first sign-in after an update starts the new version;
// an entry naming one version's folder, as earlier versions wrote it, is
// mended when the program starts.
TEST_F(UpdateTest, StartAtSignInStartsTheNewVersionAfterAnUpdate) {
  ASSERT_NO_FATAL_FAILURE(install_tarball());
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  const auto entry = fs::path(config) / "autostart" / (std::string(app_id) + ".desktop");
  const std::string through_current = (fs::canonical(lib_) / "current" / "bin" / "lumenbox").string();
  auto exec_of = [&]() -> std::string {
    const std::string text = read_text(entry);
    const auto at = text.find("\nExec=");
    if (at == std::string::npos) return "";
    return text.substr(at + 6, text.find('\n', at + 6) - (at + 6));
  };
  // What the entry starts, as a launcher runs its Exec line.
  auto started_version = [&]() -> std::string {
    const auto out = log_dir_ / "autostart-version";
    if (run({"sh", "-c", exec_of() + " --version >\"$0\"", out.string()}) != 0) return "";
    const std::string printed = read_text(out);
    return printed.substr(0, printed.find('\n'));
  };

  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Lumenbox\nExec="
                       << (fs::canonical(lib_) / installed_version / "bin" / "lumenbox").string() << "\n";
  auto& first = launch({});
  const std::string item = TrayPanel::item_name(first.pid());
  ASSERT_TRUE(eventually([&] { return panel.has_owner(item); }, 20s));
  EXPECT_EQ(exec_of(), through_current) << "the entry naming " << installed_version << " was not mended";

  fs::remove(entry);
  ASSERT_TRUE(panel.click(item, "Start Minimised"));
  ASSERT_TRUE(eventually([&] { return fs::exists(entry); }, 10s)) << "no autostart entry";
  EXPECT_EQ(exec_of(), through_current) << "switching it on wrote a version's own folder";
  ASSERT_TRUE(panel.click(item, "Quit"));
  ASSERT_TRUE(first.wait_exit(15s).has_value());

  offer(offered_version);
  auto& program = launch({});
  ASSERT_TRUE(eventually([&] { return version_item(program) == "Version " + offered_version || !program.running(); },
                         60s))
      << "the tray menu says \"" << version_item(program) << "\"";
  EXPECT_EQ(exec_of(), through_current);
  EXPECT_EQ(started_version(), offered_version) << "the next sign-in starts another version";
  program.stop();
}

TEST_F(UpdateTest, ARefusedDownloadIsNotInstalledAndTheProgramCarriesOn) {
  ASSERT_NO_FATAL_FAILURE(install_tarball());
  const auto release = releases_ / offered_version / tarball_name(offered_version);
  std::string tampered = read_text(release);
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
  const auto other_signature = log_dir_ / "other-key.minisig";
  const std::string comment = "file:" + tarball_name(offered_version) + " version:" + offered_version;
  ASSERT_EQ(run({"minisign", "-S", "-s", (releases_ / "other.key").string(), "-m", release.string(), "-x",
                 other_signature.string(), "-t", comment}),
            0)
      << read_text(log_dir_ / "tools.log");
  const struct {
    const char* what;
    std::optional<std::string> download;
    std::optional<std::string> signature;
  } refusals[] = {
      {"a changed byte in the download", tampered, std::nullopt},
      {"the release signed by another key", std::nullopt, read_text(other_signature)},
  };

  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    offer(offered_version, refusal.download, refusal.signature);
    auto& program = launch({});
    ASSERT_TRUE(eventually([&] { return said(program, "[updater] install failed: ") || !program.running(); }, 60s))
        << "the download was not refused";
    EXPECT_TRUE(said(program, "[updater] install failed: signature: ")) << "refused, but not for its signature";
    EXPECT_TRUE(program.running());
    EXPECT_EQ(current(), installed_version);
    EXPECT_FALSE(fs::exists(lib_ / offered_version)) << "the refused release was unpacked";
    EXPECT_TRUE(eventually([&] { return version_item(program) == "Version " + installed_version; }, 20s))
        << "the tray menu says \"" << version_item(program) << "\"";

    // Not quitting any more: closing the window hides it.
    const auto window = wait_until_shown(program);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(tool({"wmctrl", "-i", "-c", hex(*window)}).has_value());
    EXPECT_TRUE(eventually([&] { return !x_->viewable(*window); }, 10s)) << "the window stayed up";
    watch_for(1s);
    EXPECT_TRUE(program.running()) << "closing the window ended the program";
    program.stop();
  }
}

// Behind a company proxy that a user set in GNOME's settings (the real
// gsettings tool, through dconf): the page and the update check, feed and
// download, both go through its tunnels; once the release host is among the
// hosts the proxy is not for, the check goes there directly and the page
// still through the proxy. The offered download is tampered with, so each
// start ends its check at the signature, and nothing is installed.
TEST_F(UpdateTest, ThePageAndTheUpdateCheckGoThroughTheDesktopsProxy) {
  ASSERT_NO_FATAL_FAILURE(install_tarball());
  std::string why;
  auto proxy = service::RecordingProxy::start(log_dir_, why);
  ASSERT_TRUE(proxy.has_value()) << why;
  // For the settings tool and the program: GNOME's desktop, its settings in dconf.
  ::setenv("GSETTINGS_BACKEND", "dconf", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  auto gsettings = [&](const std::string& schema, const std::string& key, const std::string& value) {
    return run({"gsettings", "set", schema, key, value}) == 0;
  };
  ASSERT_TRUE(gsettings("org.gnome.system.proxy.https", "host", "127.0.0.1"));
  ASSERT_TRUE(gsettings("org.gnome.system.proxy.https", "port", std::to_string(proxy->port())));
  ASSERT_TRUE(gsettings("org.gnome.system.proxy", "mode", "manual")) << read_text(log_dir_ / "tools.log");
  std::string tampered = read_text(releases_ / offered_version / tarball_name(offered_version));
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
  offer(offered_version, tampered);
  const std::string releases_tunnel = "releases.lumenbox.test:443";
  const std::string service_tunnel = std::string(service_host) + ":443";

  auto& proxied = launch({});
  ASSERT_TRUE(eventually([&] { return said(proxied, "[updater] install failed: ") || !proxied.running(); }, 60s))
      << "the update check did not get through the proxy";
  EXPECT_TRUE(said(proxied, "[updater] install failed: signature: ")) << "not refused for its signature";
  EXPECT_EQ(proxy->tunnels_to(releases_tunnel), 2u)
      << "the feed and the download, each through a tunnel: " << testing::PrintToString(proxy->tunnels());
  ASSERT_TRUE(eventually([&] { return find_request(0, service_host, "GET", home_path) != std::string::npos; }, 30s));
  EXPECT_GE(proxy->tunnels_to(service_tunnel), 1u) << "the page did not go through the proxy";
  proxied.stop();

  ASSERT_TRUE(gsettings("org.gnome.system.proxy", "ignore-hosts",
                        "['localhost', '127.0.0.0/8', '::1', 'releases.lumenbox.test']"));
  const std::size_t service_tunnels = proxy->tunnels_to(service_tunnel);
  const std::size_t asked = requests().size();
  auto& excluded = launch({});
  ASSERT_TRUE(eventually([&] { return said(excluded, "[updater] install failed: ") || !excluded.running(); }, 60s))
      << "the update check did not reach the release host directly";
  EXPECT_TRUE(said(excluded, "[updater] install failed: signature: "));
  EXPECT_EQ(proxy->tunnels_to(releases_tunnel), 2u) << "an excluded host went through the proxy";
  ASSERT_TRUE(
      eventually([&] { return find_request(asked, service_host, "GET", home_path) != std::string::npos; }, 30s));
  EXPECT_GT(proxy->tunnels_to(service_tunnel), service_tunnels) << "the page left the proxy too";
  EXPECT_EQ(current(), installed_version);
  ::unsetenv("GSETTINGS_BACKEND");
  ::unsetenv("XDG_CURRENT_DESKTOP");
}

// A 2.0.9 whose program cannot start here (it needs a library this system
// lacks), signed as 2.0.9 by the release key: the 2.0.8 program tries it
// before switching, so "current" stays, and it carries on as it was.
TEST_F(UpdateTest, ABuildThatCannotStartIsNeverSwitchedTo) {
  ASSERT_NO_FATAL_FAILURE(install_tarball());
  const auto unpacked = log_dir_ / "broken";
  fs::create_directories(unpacked);
  const std::string top = "lumenbox-" + offered_version;
  ASSERT_EQ(run({"tar", "-C", unpacked.string(), "-xzf", (releases_ / offered_version / tarball_name(offered_version)).string()}), 0);
  std::ofstream(unpacked / top / "bin" / "lumenbox", std::ios::trunc)
      << "#!/bin/sh\necho 'lumenbox: error while loading shared libraries: libwebkit2gtk-9.0.so.0' >&2\nexit 127\n";
  const auto broken = log_dir_ / tarball_name(offered_version);
  ASSERT_EQ(run({"tar", "-C", unpacked.string(), "-czf", broken.string(), top}), 0);
  ASSERT_EQ(run({"minisign", "-S", "-s", (releases_ / "release.key").string(), "-m", broken.string(), "-x",
                 (broken.string() + ".minisig"), "-t",
                 "file:" + tarball_name(offered_version) + " version:" + offered_version}),
            0)
      << read_text(log_dir_ / "tools.log");
  offer(offered_version, read_text(broken), read_text(broken.string() + ".minisig"));

  auto& program = launch({});
  ASSERT_TRUE(eventually([&] { return said(program, "[updater] install failed: ") || !program.running(); }, 60s))
      << "the broken build was not refused";
  EXPECT_TRUE(said(program, "[updater] install failed: install: the new program does not start: Child process exited "
                            "with code 127 (lumenbox: error while loading shared libraries: libwebkit2gtk-9.0.so.0)"));
  EXPECT_TRUE(program.running());
  EXPECT_EQ(current(), installed_version);
  EXPECT_FALSE(fs::exists(lib_ / offered_version)) << "the broken build was left installed";
  EXPECT_TRUE(fs::is_regular_file(home_ / ".local" / "bin" / "lumenbox"));
  EXPECT_TRUE(eventually([&] { return version_item(program) == "Version " + installed_version; }, 20s));
  program.stop();
}

// The Debian package's program hands a verified 2.0.9 package to the root
// helper the package installed, through pkexec; the helper gives apt-get its
// own copy of exactly the verified bytes. Stand-ins over /usr/bin, in this
// world's own mount namespace: pkexec notes what it was given and runs the
// helper of the installed 2.0.8 tree as root; apt-get notes what it got and
// does its part, unpacking the package over that tree so that the restart
// brings up 2.0.9.
TEST_F(UpdateTest, TheDebianPackagesProgramHandsAVerifiedPackageToItsRootHelperThroughPkexec) {
  const auto root = log_dir_ / "root";
  const auto record = log_dir_ / "pkexec.record";
  const auto apt_record = log_dir_ / "apt-get.record";
  std::ofstream(log_dir_ / "tree") << root.string();
  ASSERT_NO_FATAL_FAILURE(lay_root_tools_over_usr_bin());
  ASSERT_NO_FATAL_FAILURE(unpack_package(root));
  offer(offered_version);
  auto& program = launch({});
  ASSERT_TRUE(eventually([&] { return version_item(program) == "Version " + offered_version || !program.running(); },
                         60s))
      << "the tray menu says \"" << version_item(program) << "\"";
  EXPECT_TRUE(said(program, "[updater] found " + installed_version + " -> " + offered_version + ", downloading\u2026"));
  EXPECT_FALSE(said(program, "[updater] install failed"));

  auto lines_of = [&](const fs::path& file) {
    std::istringstream lines(read_text(file));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    return all;
  };
  const auto handed = lines_of(record);
  ASSERT_EQ(handed.size(), 4u) << read_text(record);
  EXPECT_EQ(handed[0], "/usr/libexec/lumenbox/install-update");
  EXPECT_EQ(fs::path(handed[1]).filename(), "update.deb") << "not the downloaded file: " << handed[1];
  ASSERT_EQ(run({"sh", "-c", "sha256sum \"$0\" >\"$1\"",
                 (served_ / offered_version / ("lumenbox_" + offered_version + "_" + deb_arch() + ".deb")).string(),
                 (log_dir_ / "sha256").string()}),
            0);
  const std::string sha256 = read_text(log_dir_ / "sha256").substr(0, 64);
  EXPECT_EQ(handed[2], sha256) << "not the hash of the release's package";
  EXPECT_EQ(handed[3],
            std::to_string(fs::file_size(served_ / offered_version / ("lumenbox_" + offered_version + "_" + deb_arch() + ".deb"))))
      << "not the length of the release's package";
  const auto got = lines_of(apt_record);
  ASSERT_EQ(got.size(), 6u) << read_text(apt_record);
  EXPECT_EQ(got[0], "install");
  EXPECT_EQ(got[1], "-y");
  EXPECT_TRUE(got[2].starts_with("/var/cache/lumenbox-update.")) << "not root's own copy: " << got[2];
  EXPECT_EQ(got[3], "root 700") << "root's copy is in a folder others may enter";
  EXPECT_EQ(got[4], "Package: lumenbox");
  EXPECT_EQ(got[5], "Version: " + offered_version);
}

// The Debian package's update with its password prompt dismissed: the
// program goes on as it was. While the prompt is up and once the installation
// failed, it keeps saving the sign-in; while a prompt is up, closing the
// window hides it to the tray, and it comes back from there.
TEST_F(UpdateTest, ADismissedPasswordPromptLeavesTheProgramAsItWas) {
  const auto prompt_up = log_dir_ / "prompt.up";
  const auto answer = log_dir_ / "prompt.answer";
  ASSERT_EQ(::mkfifo(answer.c_str(), 0600), 0);
  // With the answer a FIFO, the pkexec stand-in holds its prompt up until told.
  ASSERT_NO_FATAL_FAILURE(lay_root_tools_over_usr_bin());
  ASSERT_NO_FATAL_FAILURE(unpack_package(log_dir_ / "root"));
  offer(offered_version);

  auto& program = launch({});
  ASSERT_TRUE(eventually([&] { return fs::exists(prompt_up) || !program.running(); }, 60s))
      << "the password prompt never came up";
  ASSERT_TRUE(sign_in_and_return_home(program).has_value());
  const auto cookies = data_dir_ / "cookies.json";
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(cookies); }, 30s)) << "no cookie file";
  auto window = wait_until_shown(program);
  ASSERT_TRUE(window.has_value());
  // The page renews the sign-in with a script: only the periodic save keeps it.
  auto renewal_is_saved = [&] {
    const auto before = file_stamp(cookies);
    const std::size_t from = requests().size();
    if (!press_place(*window, Place::renew_session)) return false;
    if (!eventually([&] { return find_request(from, service_host, "GET", "/session/renewed") != std::string::npos; },
                    20s))
      return false;
    return eventually([&] { return file_stamp(cookies) != before; }, 20s);
  };
  EXPECT_TRUE(renewal_is_saved()) << "no periodic save while the prompt is up";
  std::ofstream(answer) << "dismissed\n";
  ASSERT_TRUE(eventually([&] { return said(program, "[updater] install failed: ") || !program.running(); }, 30s));
  EXPECT_TRUE(said(program, "Request dismissed"));
  ASSERT_TRUE(program.running());
  EXPECT_TRUE(renewal_is_saved()) << "no periodic save after the failure";

  // The tray's check, its prompt dismissed after the window was closed.
  fs::remove(prompt_up);
  const std::string item = TrayPanel::item_name(program.pid());
  ASSERT_TRUE(panel.click(item, "Check for Updates"));
  ASSERT_TRUE(eventually([&] { return fs::exists(prompt_up) || !program.running(); }, 60s))
      << "the password prompt never came up again";
  ASSERT_TRUE(tool({"wmctrl", "-i", "-c", hex(*window)}).has_value());
  EXPECT_TRUE(eventually([&] { return !x_->viewable(*window); }, 10s)) << "the window stayed up";
  std::ofstream(answer) << "dismissed\n";
  ASSERT_TRUE(eventually([&] { return !x_->windows_of(program.pid(), "Lumenbox \u2014 Update Failed").empty(); }, 30s))
      << "no box says the update failed";
  ASSERT_TRUE(program.running());
  ASSERT_TRUE(panel.click(item, "Show Lumenbox"));
  EXPECT_TRUE(wait_until_shown(program, 10s).has_value()) << "the program has no main window any more";
  program.stop();
}

}  // namespace
}  // namespace desktop
