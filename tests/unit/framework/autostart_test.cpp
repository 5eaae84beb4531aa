// The autostart service: where the entry lives, what it says, and switching
// it on and off.
#include "framework/autostart.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "framework/testing/scratch_app.h"
#include "framework/versioned_install.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope, restoring it afterwards.
class EnvVar {
 public:
  // Passing nullopt unsets the variable, which is not the same as setting it to an empty string.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change, because setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // A variable that was absent before is unset again rather than left empty, so later tests see
  // the environment as it was.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The expected strings pass through two layers: quoting of the Exec argument, then escaping of the
// entry's string value. A double quote first becomes \" and then \\", and a single backslash first
// becomes two and then four.
TEST(Autostart, ExecArgumentsAreQuotedAndEscapedAsDesktopEntriesRead) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // A percent sign is doubled because a single one starts a field code in an Exec line. A space or
  // an apostrophe puts the whole argument in double quotes. The newline comes out as the two
  // characters backslash and n, since a real one would end the line.
  const Case cases[] = {
      {"/usr/bin/lumenbox", "/usr/bin/lumenbox"},
      {"/opt/My Apps/lumenbox", R"("/opt/My Apps/lumenbox")"},
      {"/opt/100%/app", "/opt/100%%/app"},
      {"/opt/it's/app", R"("/opt/it's/app")"},
      {R"(/opt/a"b$c`d\e/app)", R"("/opt/a\\"b\\$c\\`d\\\\e/app")"},
      {"/opt/two\nlines", R"("/opt/two\nlines")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(desktop_exec_argument(c.path), c.exec);
  }
}

// Each case sits in its own block, so its variables are restored before the next case sets its
// own.
TEST(Autostart, TheFolderFollowsXdgConfigHomeElseHome) {
  {
    EnvVar config("XDG_CONFIG_HOME", "/tmp/config-home");
    EXPECT_EQ(autostart_folder(), fs::path("/tmp/config-home/autostart"));
  }
  {
    EnvVar config("XDG_CONFIG_HOME", "relative/config");  // not absolute: not counted
    EnvVar home("HOME", "/home/someone");
    EXPECT_EQ(autostart_folder(), fs::path("/home/someone/.config/autostart"));
  }
  {
    // With neither variable there is no folder to name, and the answer is nullopt rather than a
    // relative path.
    EnvVar config("XDG_CONFIG_HOME", std::nullopt);
    EnvVar home("HOME", std::nullopt);
    EXPECT_EQ(autostart_folder(), std::nullopt);
  }
}

// An application with the service, its configuration folder a scratch folder.
class AutostartService : public ::testing::Test {
 protected:
  // The variable points at the scratch folder before the application is built and started, so the
  // user's own autostart folder stays untouched.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "autostart-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and the folder
    // can only be taken from the pattern after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    config.emplace("XDG_CONFIG_HOME", folder.string());
    AppContext context;
    context.product_name = "Photo Viewer";
    context.identifier = "com.example.viewer";
    auto built = Builder{}.plugin(autostart_plugin()).build(context, probe.runtime(), {});
    ASSERT_TRUE(built.ok()) << built.error();
    application.emplace(std::move(built).value());
    app.emplace(application->handle());
    probe.start();
  }
  // The error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The file is named after the identifier, not the product name "Photo Viewer".
  fs::path entry() const { return folder / "autostart" / "com.example.viewer.desktop"; }

  // Members are destroyed in reverse order: the handle and the application go before the probe
  // whose runtime they were built with, and the environment is restored after them.
  fs::path folder;
  std::optional<EnvVar> config;
  testing::Probe probe;
  std::optional<Application> application;
  std::optional<AppHandle> app;
};

TEST_F(AutostartService, EnablingWritesTheEntryAndDisablingRemovesIt) {
  EXPECT_FALSE(autostart_enabled(*app));
  ASSERT_TRUE(enable_autostart(*app).ok());
  EXPECT_TRUE(autostart_enabled(*app));
  // Exec names the running test binary, found through /proc/self/exe and escaped by the same
  // function the first test checks.
  EXPECT_EQ(testing::read_file(entry()),
            "[Desktop Entry]\nType=Application\nName=Photo Viewer\nExec=" +
                desktop_exec_argument(fs::read_symlink("/proc/self/exe").string()) + "\n");
  ASSERT_TRUE(enable_autostart(*app).ok()) << "enabling twice keeps one entry";
  ASSERT_TRUE(disable_autostart(*app).ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(disable_autostart(*app).ok()) << "no entry is no error";
}

TEST_F(AutostartService, AnUnwritableFolderIsReportedAndNothingIsLeftBehind) {
  // The folder is made beforehand, so that it exists and only the write into it can fail.
  fs::create_directories(entry().parent_path());
  ::chmod(entry().parent_path().c_str(), 0500);
  if (::access(entry().parent_path().c_str(), W_OK) == 0) GTEST_SKIP() << "root writes anyway";
  // The result is held while the mode is put back, because a failing ASSERT returns at once and
  // would leave a folder whose contents the teardown cannot delete.
  auto enabled = enable_autostart(*app);
  ::chmod(entry().parent_path().c_str(), 0700);
  ASSERT_FALSE(enabled.ok());
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // system's reason free.
  EXPECT_EQ(enabled.error().rfind("write autostart entry: ", 0), 0u) << enabled.error();
  EXPECT_TRUE(fs::is_empty(entry().parent_path()));
}

// A per-user installation as the tarball's installer lays it out:
// <root>/2.0.7 and <root>/2.0.8, "current" leading to 2.0.7.
class VersionedLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "versioned-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    // The space in "my lib" makes every path below it need quotes in an Exec line.
    root = folder / "my lib" / "viewer";
    for (const char* version : {"2.0.7", "2.0.8"}) {
      fs::create_directories(root / version / "bin");
      std::ofstream(root / version / "bin" / "viewer") << "#!/bin/sh\n";
    }
    // The target is relative, so it resolves against the root that holds the link.
    fs::create_directory_symlink("2.0.7", root / "current");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  // The text in rest follows the program on the Exec line. The line after it lets the tests see
  // that mending leaves the remainder of the entry alone.
  std::string entry_for(const fs::path& program, const std::string& rest = "") const {
    return "[Desktop Entry]\nType=Application\nName=Photo Viewer\nExec=" + desktop_exec_argument(program.string()) +
           rest + "\nX-GNOME-Autostart-enabled=true\n";
  }

  fs::path folder;
  fs::path root;
};

// The 2.0.8 program maps to "current" as well, although the link leads to 2.0.7: the layout
// decides, not where the link points now.
TEST_F(VersionedLayout, TheStablePathRunsThroughCurrent) {
  EXPECT_EQ(stable_executable(root / "2.0.7" / "bin" / "viewer"), root / "current" / "bin" / "viewer");
  EXPECT_EQ(stable_executable(root / "2.0.8" / "bin" / "viewer"), root / "current" / "bin" / "viewer");
  EXPECT_EQ(stable_executable("/usr/bin/viewer"), fs::path("/usr/bin/viewer")) << "a package's path stays";
}

// nullopt means there is nothing to mend, so an entry that is already right, or has no Exec line,
// needs no rewriting.
TEST_F(VersionedLayout, AnEntryNamingOneVersionIsMendedToStartCurrent) {
  const struct {
    const char* what;
    std::string entry;
    std::optional<std::string> mended;
  } cases[] = {
      {"a version's folder", entry_for(root / "2.0.7" / "bin" / "viewer"),
       entry_for(root / "current" / "bin" / "viewer")},
      {"with arguments after it", entry_for(root / "2.0.8" / "bin" / "viewer", " --start-minimised"),
       entry_for(root / "current" / "bin" / "viewer", " --start-minimised")},
      {"through current already", entry_for(root / "current" / "bin" / "viewer"), std::nullopt},
      {"a package's program", entry_for("/usr/bin/viewer"), std::nullopt},
      {"a relative program", entry_for("viewer"), std::nullopt},
      {"no Exec line", "[Desktop Entry]\nType=Application\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mended_autostart_entry(c.entry), c.mended);
  }
  EXPECT_EQ(autostart_program(entry_for(root / "2.0.7" / "bin" / "viewer")), root / "2.0.7" / "bin" / "viewer")
      << "the path with a space comes back as written";
}

// An entry that an earlier version wrote, naming its own folder, is mended
// when the program starts; enabling writes the path through "current".
TEST_F(VersionedLayout, TheServiceMendsAnOldEntryAtStart) {
  EnvVar config("XDG_CONFIG_HOME", folder.string());
  const auto entry = folder / "autostart" / "com.example.viewer.desktop";
  fs::create_directories(entry.parent_path());
  // The temporary stream closes at the end of this statement, so the entry is complete on disk
  // before the application is built.
  std::ofstream(entry) << entry_for(root / "2.0.7" / "bin" / "viewer");
  AppContext context;
  context.product_name = "Photo Viewer";
  context.identifier = "com.example.viewer";
  testing::Probe probe;
  auto built = Builder{}.plugin(autostart_plugin()).build(context, probe.runtime(), {});
  ASSERT_TRUE(built.ok()) << built.error();
  Application application = std::move(built).value();
  probe.start();
  // Nothing here calls enable_autostart; building and starting alone must have rewritten the file.
  EXPECT_EQ(testing::read_file(entry), entry_for(root / "current" / "bin" / "viewer"));
}

// Without the service, enabling returns an error, while the query simply answers false.
TEST(AutostartWithoutService, SwitchingFails) {
  testing::ScratchApp scratch{"autostart-none"};
  EXPECT_FALSE(enable_autostart(*scratch.app).ok());
  EXPECT_FALSE(autostart_enabled(*scratch.app));
}

}  // namespace
}  // namespace fw
