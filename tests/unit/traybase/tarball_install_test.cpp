// Installing a per-user tarball: unpacked next to the running version, the
// "current" link switched, nothing changed when the archive is unusable.
#include "traybase/updater/install.h"

#include <stdlib.h>

#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "release_signing.h"

namespace traybase::updater {
namespace {

namespace fs = std::filesystem;
using release_signing::run;
using release_signing::write;

// A throwaway HOME with version 2.0.7 installed the per-user way.
class TarballInstall : public ::testing::Test {
 protected:
  // The tests hand these paths to the installer directly; the HOME variable itself is not changed.
  // An ASSERT that fails here ends the setup, and the test body is then not run.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tar-install-XXXXXX").string();
    // mkdtemp fills in the X's inside `pattern` itself, so `home` may only be taken from it after
    // this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home = pattern;
    root = home / ".local/lib/lumenbox";
    fs::create_directories(root / "2.0.7/bin");
    make_program(root / "2.0.7/bin/lumenbox", "2.0.7");
    // The target is the bare folder name, relative to `root`. The tests read it back with
    // read_symlink and compare it as text, so an absolute target would not match.
    fs::create_symlink("2.0.7", root / "current");
    fs::create_directories(home / ".local/bin");
    // Seen from .local/bin this leads to .local/lib/lumenbox/current/bin/lumenbox, and through
    // "current" on to 2.0.7. Moving "current" alone therefore changes what the user starts.
    fs::create_symlink("../lib/lumenbox/current/bin/lumenbox", home / ".local/bin/lumenbox");
  }
  void TearDown() override { fs::remove_all(home); }

  // The installer runs a new program and compares what it prints with the version offered, so this
  // script only has to echo its version. Without the execute permission it could not be started at
  // all.
  static void make_program(const fs::path& path, const std::string& version) {
    write(path, "#!/bin/sh\necho " + version + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  // A real tarball of `tree`, the way a release is packed: one top folder.
  fs::path pack(const std::string& top, const std::string& version, bool with_program = true) {
    // Staging lies in `home`, not in `root`, so that it never shows up in the listings of `root`
    // that the tests compare.
    const fs::path staging = home / "staging";
    fs::create_directories(staging / top / "bin");
    fs::create_directories(staging / top / "share/applications");
    write(staging / top / "share/applications/lumenbox.desktop", "[Desktop Entry]\n");
    if (with_program) make_program(staging / top / "bin/lumenbox", version);
    const fs::path archive = home / ("release-" + version + ".tar.gz");
    // -C makes the archive's names begin at `top` instead of at the staging path. The check is an
    // EXPECT because ASSERT needs a function that returns void.
    EXPECT_EQ(run({"tar", "-czf", archive.string(), "-C", staging.string(), top}), "");
    // A later call with the same `top` must start empty, or a program from an earlier call would
    // get into an archive packed with `with_program` false.
    fs::remove_all(staging);
    return archive;
  }

  // `root` holds one folder per version and the "current" link; `home` also holds the archives and
  // the staging trees.
  fs::path home, root;
};

TEST_F(TarballInstall, UnpacksBesideTheRunningVersionAndSwitchesCurrent) {
  // One path gives all three values: the folder above "2.0.7" is the root, "2.0.7" the running
  // version, and the rest, bin/lumenbox, the executable relative to any version's folder.
  auto install = find_tar_install(root / "2.0.7/bin/lumenbox");
  ASSERT_TRUE(install.ok()) << install.error();
  EXPECT_EQ(install.value().root, root);
  EXPECT_EQ(install.value().executable, fs::path("bin/lumenbox"));
  EXPECT_EQ(install.value().running, "2.0.7");

  auto installed = install_tarball(install.value(), pack("lumenbox-2.0.8", "2.0.8"), "2.0.8");
  ASSERT_TRUE(installed.ok()) << installed.error();
  // The archive's top folder, lumenbox-2.0.8, does not appear in the installed path: its content
  // lands in a folder named after the version argument.
  EXPECT_EQ(installed.value().program, root / "2.0.8/bin/lumenbox");
  EXPECT_EQ(installed.value().previous, "2.0.7");
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("2.0.8"));
  EXPECT_TRUE(fs::exists(root / "2.0.8/share/applications/lumenbox.desktop"));
  // The running version stays until the new one has started.
  EXPECT_EQ(release_signing::read(root / "2.0.7/bin/lumenbox"), "#!/bin/sh\necho 2.0.7\n");
  // The user's link now starts the new version; nothing is left over.
  EXPECT_EQ(fs::canonical(home / ".local/bin/lumenbox"), fs::canonical(root / "2.0.8/bin/lumenbox"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order. Sorted by bytes, "." comes before digits and digits
  // before letters, which is the order of the expected list. The lock file is expected to stay
  // after the installation.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".install.lock", "2.0.7", "2.0.8", "current"}));

  // When the new version does not come up, "current" goes back.
  ASSERT_TRUE(switch_current(root, installed.value().previous).ok());
  EXPECT_EQ(fs::canonical(home / ".local/bin/lumenbox"), fs::canonical(root / "2.0.7/bin/lumenbox"));
}

TEST_F(TarballInstall, ATreeWithoutTopFolderAndALeftoverOfTheSameVersionWork) {
  // A 2.0.8 folder that neither "current" nor the running version uses, and that holds no program,
  // does not count as installed. It has to be replaced whole: were the new tree merged into it,
  // "stale" would survive.
  fs::create_directories(root / "2.0.8/stale");
  const fs::path staging = home / "flat";
  fs::create_directories(staging / "bin");
  make_program(staging / "bin/lumenbox", "2.0.8");
  const fs::path archive = home / "flat.tar.xz";
  // Packing "." puts bin/ at the archive's top level, so there is no single folder to strip; the
  // xz compression differs from the other tests' gzip as well.
  ASSERT_EQ(run({"tar", "-cJf", archive.string(), "-C", staging.string(), "."}), "");
  auto installed = install_tarball(TarInstall{root, "bin/lumenbox", "2.0.7"}, archive, "2.0.8");
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_TRUE(fs::exists(root / "2.0.8/bin/lumenbox"));
  EXPECT_FALSE(fs::exists(root / "2.0.8/stale"));
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("2.0.8"));
}

TEST_F(TarballInstall, AnUnusableArchiveLeavesEverythingAsItWas) {
  const fs::path garbage = home / "garbage.tar.gz";
  write(garbage, "not a tarball at all");
  struct Case {
    const char* what;
    fs::path archive;
    std::string version;
    std::string error_start;
  };
  // The pack calls run while this array is built, so every archive exists before the first case.
  // Joined to the root, "../9.0.0" would name .local/lib/9.0.0, outside the installation.
  const Case cases[] = {
      {"no program inside", pack("lumenbox-2.0.8", "2.0.8", false), "2.0.8",
       "install: the archive holds no program at bin/lumenbox"},
      {"not a tarball", garbage, "2.0.8", "install: tar: "},
      {"a version that is a path", pack("lumenbox-9", "9.0.0"), "../9.0.0", "install: \"../9.0.0\" cannot name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto installed = install_tarball(TarInstall{root, "bin/lumenbox", "2.0.7"}, c.archive, c.version);
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(installed.error().starts_with(c.error_start)) << installed.error();
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("2.0.7"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The lock file is allowed but not required, since a refusal may come before or after it is
    // made. A half-unpacked folder or a 2.0.8 folder would fit neither list.
    EXPECT_TRUE(left == (std::vector<std::string>{"2.0.7", "current"}) ||
                left == (std::vector<std::string>{".install.lock", "2.0.7", "current"}))
        << testing::PrintToString(left);
  }
}

// A build that cannot start here, or is not the version offered, never
// becomes "current"; neither does anything that would go back, stay or step
// on the running version's folder.
TEST_F(TarballInstall, OnlyANewerBuildThatStartsAsItsVersionIsSwitchedTo) {
  fs::create_directories(root / "2.0.8/bin");
  make_program(root / "2.0.8/bin/lumenbox", "2.0.8");
  const fs::path archive_of_2_0_8 = pack("lumenbox-2.0.8", "2.0.8");

  // Programs that fail: one needing a library this system lacks, one for
  // another machine (bytes the kernel cannot run), one that hangs up at once.
  const fs::path staging = home / "broken";
  // Unlike `pack`, this takes any bytes as the program and packs without a top folder. Each name
  // has its own staging folder, so the calls do not mix.
  auto pack_program = [&](const std::string& name, const std::string& bytes) {
    fs::create_directories(staging / name / "bin");
    write(staging / name / "bin/lumenbox", bytes);
    fs::permissions(staging / name / "bin/lumenbox", fs::perms::owner_all);
    const fs::path archive = home / (name + ".tar.gz");
    EXPECT_EQ(run({"tar", "-czf", archive.string(), "-C", (staging / name).string(), "."}), "");
    return archive;
  };
  const fs::path missing_library = pack_program(
      "library", "#!/bin/sh\necho 'lumenbox: error while loading shared libraries: libnew.so.9' >&2\nexit 127\n");
  // The length 8 keeps the final zero byte, at which a plain C string would end after 7. The
  // literal is split after \x7f because the E of ELF is a hex digit and would be read into the
  // escape. With the filler the file has 128 bytes.
  const fs::path other_machine = pack_program("machine", std::string("\x7f" "ELF\x02\x01\x01\0", 8) + std::string(120, '\xff'));
  const fs::path says_nothing = pack_program("silent", "#!/bin/sh\nexit 0\n");

  struct Case {
    const char* what;
    fs::path archive;
    std::string version;
    // `current` and `running` are set apart because either one alone must block a reinstall: one
    // case has 2.0.8 only as "current", another only as the running version.
    std::string current;  // where "current" leads
    std::string running;  // the running version's folder
    std::string error_start;
  };
  const Case cases[] = {
      {"the signed 2.0.8 offered as 9.9.9", archive_of_2_0_8, "9.9.9", "2.0.8", "2.0.8",
       "install: the new program says it is \"2.0.8\", not 9.9.9"},
      {"a program that needs a newer library", missing_library, "2.0.9", "2.0.8", "2.0.8",
       "install: the new program does not start: Child process exited with code 127 (lumenbox: error while loading "
       "shared libraries: libnew.so.9)"},
      {"a program of another machine", other_machine, "2.0.9", "2.0.8", "2.0.8",
       "install: the new program does not start: "},
      {"a program that prints no version", says_nothing, "2.0.9", "2.0.8", "2.0.8",
       "install: the new program says it is \"\", not 2.0.9"},
      {"the version current leads to", archive_of_2_0_8, "2.0.8", "2.0.8", "2.0.7",
       "install: 2.0.8 is the version installed already"},
      {"the running version, though current leads elsewhere", archive_of_2_0_8, "2.0.8", "2.0.7", "2.0.8",
       "install: 2.0.8 is the version installed already"},
      {"below the highest installed", pack("lumenbox-2.0.7", "2.0.7"), "2.0.7", "2.0.8", "2.0.8",
       "install: 2.0.7 is older than 2.0.8, installed already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This removes the link, not the folder it leads to, and must come first: create_symlink fails
    // when the name is taken.
    fs::remove(root / "current");
    fs::create_symlink(c.current, root / "current");
    auto installed = install_tarball(TarInstall{root, "bin/lumenbox", c.running}, c.archive, c.version);
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(installed.error().starts_with(c.error_start)) << installed.error();
    EXPECT_EQ(fs::read_symlink(root / "current").string(), c.current);
    // Three cases offer an archive of 2.0.8 or claim its folder's version, so the installed
    // program is read back to show it was not overwritten.
    EXPECT_EQ(release_signing::read(root / "2.0.8/bin/lumenbox"), "#!/bin/sh\necho 2.0.8\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // No 2.0.9 or 9.9.9 folder may remain, although those programs had to be unpacked before they
    // could be tried.
    EXPECT_EQ(left, (std::vector<std::string>{".install.lock", "2.0.7", "2.0.8", "current"}));
  }
}

// Two installations of one release at once: "current" always leads to a
// program, exactly one of them switches, and nothing of either is left over.
TEST_F(TarballInstall, TwoInstallationsAtOnceNeverLeaveCurrentWithoutAProgram) {
  const fs::path archive = pack("lumenbox-2.0.8", "2.0.8");
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> done = false;
    std::atomic<int> missing = 0;
    // access follows the links, so a missing "current", one that leads nowhere and a program that
    // is not executable all count. It polls without a pause to catch even a short gap; the rounds
    // repeat the race.
    std::thread watcher([&] {
      while (!done)
        if (::access((root / "current/bin/lumenbox").c_str(), X_OK) != 0) ++missing;
    });
    // Both elements exist before the threads start and each thread writes only its own, so no lock
    // is needed.
    std::vector<std::string> errors(2);
    std::atomic<int> switched = 0;
    std::vector<std::thread> installers;
    for (int i = 0; i < 2; ++i)
      installers.emplace_back([&, i] {
        auto installed = install_tarball(TarInstall{root, "bin/lumenbox", "2.0.7"}, archive, "2.0.8");
        if (installed) ++switched;
        else errors[i] = installed.error();
      });
    for (auto& installer : installers) installer.join();
    // The watcher is stopped only after both installers ended, so it covers the whole switch, and
    // it is joined before `missing` is judged.
    done = true;
    watcher.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(switched, 1);
    // Either thread may win. The winner's string stays empty, so the two joined are exactly the
    // loser's message, whichever came first.
    EXPECT_EQ(errors[0] + errors[1], "install: 2.0.8 is the version installed already");
    EXPECT_EQ(release_signing::read(root / "current/bin/lumenbox"), "#!/bin/sh\necho 2.0.8\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".install.lock", "2.0.7", "2.0.8", "current"}));
    // Back to 2.0.7 for the next round; with 2.0.8 still current both installers would be refused.
    // The watcher has ended by now, so the moment without a link is not counted.
    fs::remove_all(root / "2.0.8");
    fs::remove(root / "current");
    fs::create_symlink("2.0.7", root / "current");
  }
}

// A temporary folder that cannot be made is an error to report, not an
// exception that would end the program from the updater's thread.
TEST(PrivateFolder, AnUnusableTemporaryFolderIsAnError) {
  const char* before = std::getenv("TMPDIR");
  // setenv may invalidate the pointer getenv gave, so the value is copied. `before` is later only
  // tested for null, to tell an unset variable from an empty one.
  const std::string saved = before ? before : "";
  // The first path does not exist; the second exists but is a file, not a folder.
  for (const char* tmpdir : {"/nonexistent/lumenbox-test", "/proc/self/status"}) {
    SCOPED_TRACE(tmpdir);
    ::setenv("TMPDIR", tmpdir, 1);
    std::optional<fw::Result<PrivateFolder>> made;
    EXPECT_NO_THROW(made.emplace(PrivateFolder::create()));
    // If create() threw, the EXPECT above lets the test go on with `made` empty; this stops it
    // before it is dereferenced.
    ASSERT_TRUE(made.has_value());
    ASSERT_FALSE(made->ok());
    EXPECT_TRUE(made->error().starts_with("download: the temporary folder: ")) << made->error();
  }
  if (before) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

// A relative TMPDIR is taken from the current folder, and the download's
// folder is named whole: root's helper runs from another one.
TEST(PrivateFolder, ARelativeTemporaryFolderIsMadeWhole) {
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  const fs::path cwd = fs::current_path();
  std::string pattern = (fs::temp_directory_path() / "lumenbox-relative-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path base = pattern;
  fs::create_directory(base / "tmp");
  // With this as the current folder, the relative "tmp" means base/tmp. The current folder belongs
  // to the whole process, hence the saved `cwd`.
  fs::current_path(base);
  ::setenv("TMPDIR", "tmp", 1);
  {
    auto made = PrivateFolder::create();
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(made.value().path().is_absolute()) << made.value().path();
    EXPECT_EQ(made.value().path().parent_path(), base / "tmp");
  }
  // The process leaves `base` before it is deleted, so later tests do not run in a folder that is
  // gone.
  fs::current_path(cwd);
  if (before) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  fs::remove_all(base);
}

TEST_F(TarballInstall, AProgramOutsideAPerUserInstallationIsNotOne) {
  // The fixture's own installation under `home` must not be found instead: the search goes by the
  // path given.
  auto found = find_tar_install("/usr/bin/lumenbox");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "install: /usr/bin/lumenbox is not in a per-user installation (no \"current\" link above it)");
}

}  // namespace
}  // namespace traybase::updater
