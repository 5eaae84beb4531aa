// Installing a per-user tarball: unpacked next to the running version, the
// "current" link switched, nothing changed when the archive is unusable.
#include "traybase/updater/install.h"

#include <stdlib.h>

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
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tar-install-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home = pattern;
    root = home / ".local/lib/lumenbox";
    fs::create_directories(root / "2.0.7/bin");
    make_program(root / "2.0.7/bin/lumenbox", "2.0.7");
    fs::create_symlink("2.0.7", root / "current");
    fs::create_directories(home / ".local/bin");
    fs::create_symlink("../lib/lumenbox/current/bin/lumenbox", home / ".local/bin/lumenbox");
  }
  void TearDown() override { fs::remove_all(home); }

  static void make_program(const fs::path& path, const std::string& version) {
    write(path, "#!/bin/sh\necho " + version + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  // A real tarball of `tree`, the way a release is packed: one top folder.
  fs::path pack(const std::string& top, const std::string& version, bool with_program = true) {
    const fs::path staging = home / "staging";
    fs::create_directories(staging / top / "bin");
    fs::create_directories(staging / top / "share/applications");
    write(staging / top / "share/applications/lumenbox.desktop", "[Desktop Entry]\n");
    if (with_program) make_program(staging / top / "bin/lumenbox", version);
    const fs::path archive = home / ("release-" + version + ".tar.gz");
    EXPECT_EQ(run({"tar", "-czf", archive.string(), "-C", staging.string(), top}), "");
    fs::remove_all(staging);
    return archive;
  }

  fs::path home, root;
};

TEST_F(TarballInstall, UnpacksBesideTheRunningVersionAndSwitchesCurrent) {
  auto install = find_tar_install(root / "2.0.7/bin/lumenbox");
  ASSERT_TRUE(install.ok()) << install.error();
  EXPECT_EQ(install.value().root, root);
  EXPECT_EQ(install.value().executable, fs::path("bin/lumenbox"));

  auto installed = install_tarball(install.value(), pack("lumenbox-2.0.8", "2.0.8"), "2.0.8");
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed.value(), root / "2.0.8/bin/lumenbox");
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("2.0.8"));
  EXPECT_TRUE(fs::exists(root / "2.0.8/share/applications/lumenbox.desktop"));
  // The running version stays until the new one has started.
  EXPECT_EQ(release_signing::read(root / "2.0.7/bin/lumenbox"), "#!/bin/sh\necho 2.0.7\n");
  // The user's link now starts the new version; nothing is left over.
  EXPECT_EQ(fs::canonical(home / ".local/bin/lumenbox"), fs::canonical(root / "2.0.8/bin/lumenbox"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"2.0.7", "2.0.8", "current"}));
}

TEST_F(TarballInstall, ATreeWithoutTopFolderAndALeftoverOfTheSameVersionWork) {
  fs::create_directories(root / "2.0.8/stale");
  const fs::path staging = home / "flat";
  fs::create_directories(staging / "bin");
  make_program(staging / "bin/lumenbox", "2.0.8");
  const fs::path archive = home / "flat.tar.xz";
  ASSERT_EQ(run({"tar", "-cJf", archive.string(), "-C", staging.string(), "."}), "");
  auto installed = install_tarball(TarInstall{root, "bin/lumenbox"}, archive, "2.0.8");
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
  const Case cases[] = {
      {"no program inside", pack("lumenbox-2.0.8", "2.0.8", false), "2.0.8",
       "install: the archive holds no program at bin/lumenbox"},
      {"not a tarball", garbage, "2.0.8", "install: tar: "},
      {"a version that is a path", pack("lumenbox-9", "9.0.0"), "../9.0.0", "install: \"../9.0.0\" cannot name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto installed = install_tarball(TarInstall{root, "bin/lumenbox"}, c.archive, c.version);
    ASSERT_FALSE(installed.ok());
    EXPECT_TRUE(installed.error().starts_with(c.error_start)) << installed.error();
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("2.0.7"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"2.0.7", "current"}));
  }
}

TEST_F(TarballInstall, AProgramOutsideAPerUserInstallationIsNotOne) {
  auto found = find_tar_install("/usr/bin/lumenbox");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "install: /usr/bin/lumenbox is not in a per-user installation (no \"current\" link above it)");
}

}  // namespace
}  // namespace traybase::updater
