#include "traybase/settings.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace traybase {
namespace {

using nlohmann::json;

// The exact file for a record of defaults: two-space indent, the opacity written as 1.0 and not 1,
// and no newline at the end.
constexpr const char* defaults_text =
    "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}";

class TempDir {
 public:
  TempDir() {
    // `mkdtemp` overwrites the six X characters in place, so the pattern has to be a writable
    // string and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "settings-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The overload with an error code keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // The stream is a temporary that is flushed and closed at the end of the statement, so the bytes
  // are on disk for the next call.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as "", the same as an empty one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting makes the result comparable with a list.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  // On failure all bits are set, a value that cannot pass for the expected 0600.
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

// Files this process writes may grow to `bytes` and no further, the way a
// full disk stops a write halfway; the write then fails instead of the
// process being signalled.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limited = before_;
    // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise the
    // soft one again without special rights.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // With the signal ignored, the write that goes past the limit returns an error, which the code
    // under test can report.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler a second time, at the end of its own life.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  sighandler_t old_handler_{};
};

// Builds an expected record. For `bounds`, `std::nullopt` means that the member is absent and
// `json(nullptr)` that it is present with the value null; the two are written differently.
PersistedSettings record(double opacity, bool on_top, bool minimised,
                         std::optional<json> bounds = std::nullopt, JsonMap extra = {}) {
  // The values go in by position, and the two flags are neighbours of one type: if their order in
  // `PersistedSettings` changed, this would still compile with them swapped.
  return {opacity, on_top, minimised, std::move(bounds), std::move(extra)};
}

// Finite values are clamped to 0.35 through 1.0, so -3 gives 0.35. Non-finite ones all become 1.0,
// even minus infinity, which a plain clamp would turn into 0.35. Values very near 0.94 snap to
// 1.0: 0.93995 is off by 0.00005 and snaps, 0.9398 is off by 0.0002 and stays.
TEST(NormalizeOpacity, ClampsSnapsAndRepairsNonFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in, out;
  } cases[] = {{nan, 1.0},   {inf, 1.0},     {-inf, 1.0},    {0.2, 0.35},  {-3, 0.35},
               {0.35, 0.35}, {1.7, 1.0},     {0.94, 1.0},    {0.94005, 1.0}, {0.93995, 1.0},
               {0.9, 0.9},   {0.9398, 0.9398}, {0.5, 0.5}};
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_opacity(c.in), c.out) << c.in;
  }
}

// A known member of the wrong type, or given twice, rejects the whole text. Inside `windowBounds`
// a repeated key is allowed and the last value wins. The two rows with a zero byte pass their
// length explicitly, since a view made from the bare literal would end at that byte and see a
// valid "{}".
TEST(ParseSettings, ReadsKnownMembersAndKeepsTheRest) {
  const struct {
    std::string_view text;
    std::optional<PersistedSettings> expected;
  } cases[] = {
      {"{}", record(1.0, false, false)},
      {R"({"opacity": 0.5, "alwaysOnTop": true, "startMinimised": true})", record(0.5, true, true)},
      {R"({"opacity": 1})", record(1.0, false, false)},
      {R"({"opacity": 0.2})", record(0.2, false, false)},  // repair is the loader's job
      {R"({"windowBounds": null})", record(1.0, false, false, json(nullptr))},
      {R"({"windowBounds": {"opacity": 1, "opacity": 2}})",
       record(1.0, false, false, json{{"opacity", 2}})},
      {R"({"icloudHost": "www.icloud.com", "z": [1]})",
       record(1.0, false, false, std::nullopt, {{"icloudHost", "www.icloud.com"}, {"z", {1}}})},
      // Wrong types, duplicates of known keys, and anything but one object.
      {R"({"alwaysOnTop": "yes"})", std::nullopt},
      {R"({"startMinimised": 1})", std::nullopt},
      {R"({"opacity": "1"})", std::nullopt},
      {R"({"opacity": null})", std::nullopt},
      {R"({"opacity": 1, "opacity": 1})", std::nullopt},
      {R"({"windowBounds": 1, "alwaysOnTop": true, "windowBounds": 1})", std::nullopt},
      {"[]", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"{} {}", std::nullopt},
      {"{\"opacity\": 1} x", std::nullopt},
      {"{/* no */}", std::nullopt},
      {std::string_view("{}\0", 3), std::nullopt},
      {std::string_view("{}\0{", 4), std::nullopt},
      {"{\"a\": \"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_settings(c.text), c.expected) << c.text;
  }
}

// Compares bytes, because equality of parsed JSON would hide indentation, member order and the
// difference between 1 and 1.0. Keys inside `windowBounds` come out sorted: the input has `y`
// before `x`, the output the reverse. Among the extras `B` precedes `b`, as upper case has the
// lower byte values.
TEST(SerializeSettings, WritesTheFileLayoutToTheByte) {
  const struct {
    PersistedSettings settings;
    const char* text;
  } cases[] = {
      {record(1.0, false, false), defaults_text},
      {record(0.5, true, false, json(nullptr)),
       "{\n  \"opacity\": 0.5,\n  \"alwaysOnTop\": true,\n  \"startMinimised\": false,\n"
       "  \"windowBounds\": null\n}"},
      {record(1.0, false, true, json::parse(R"({"y": 2, "x": {"b": [1, {}], "a": "\n"}})")),
       "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": true,\n"
       "  \"windowBounds\": {\n    \"x\": {\n      \"a\": \"\\n\",\n      \"b\": [\n"
       "        1,\n        {}\n      ]\n    },\n    \"y\": 2\n  }\n}"},
      // Extras after the known members in byte order; a known key kept in
      // `extra` is not written a second time.
      {record(1.0, false, false, std::nullopt,
              {{"icloudHost", "www.icloud.com.cn"}, {"b", 1}, {"B", 2.5}, {"opacity", 0.1}}),
       "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
       "  \"B\": 2.5,\n  \"b\": 1,\n  \"icloudHost\": \"www.icloud.com.cn\"\n}"},
  };
  for (const auto& c : cases) {
    const fw::Result<std::string> text = serialize_settings(c.settings);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), c.text);
  }
}

TEST(SerializeSettings, TextThatIsNotUtf8IsAnError) {
  const fw::Result<std::string> text =
      serialize_settings(record(1.0, false, false, std::nullopt, {{"k", "\xff"}}));
  ASSERT_FALSE(text.ok());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix; the
  // rest of the message is left open.
  EXPECT_EQ(text.error().rfind("serialize settings: ", 0), 0u) << text.error();
}

TEST(SettingsToJson, HoldsTheFileMembers) {
  const json payload = settings_to_json(
      record(0.5, true, false, json(nullptr), {{"icloudHost", "www.icloud.com"}}));
  EXPECT_EQ(payload, json::parse(R"({"opacity": 0.5, "alwaysOnTop": true, "startMinimised": false,
                                     "windowBounds": null, "icloudHost": "www.icloud.com"})"));
  // JSON equality treats 1 and 1.0 as the same number, so the type is checked on its own.
  EXPECT_TRUE(payload["opacity"].is_number_float());
  // Absent bounds leave the key out altogether, unlike the null above.
  EXPECT_FALSE(settings_to_json(record(1.0, false, false)).contains("windowBounds"));
}

class SettingsFile : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised from `dir`, so it has to be declared after it.
  std::filesystem::path path = dir.path() / "settings.json";
  const JsonMap program_seed{{"opacity", 1.0}};
};

// Covers three outcomes. Valid content is left byte for byte, even when members are missing. An
// opacity that needs repair has the file rewritten, with the extras kept. Content that does not
// parse is dropped as a whole, so the good `icloudHost` beside a bad `alwaysOnTop` is lost from
// the record and survives only in the copy.
TEST_F(SettingsFile, LoadsRepairsOrReplacesExistingContent) {
  const char* kept = nullptr;  // the file is left as it was
  const struct {
    // A string with its own length, because the last row ends in a zero byte: 15 characters of
    // JSON and that byte make 16.
    std::string content;
    PersistedSettings expected;
    const char* file_after;
    bool broken;  // kept beside as "settings.json.broken"
  } cases[] = {
      {R"({"opacity":0.9})", record(0.9, false, false), kept, false},
      {R"({"opacity":0.5,"startMinimised":true})", record(0.5, false, true), kept, false},
      {R"({"opacity":0.2,"icloudHost":"www.icloud.com"})",
       record(0.35, false, false, std::nullopt, {{"icloudHost", "www.icloud.com"}}),
       "{\n  \"opacity\": 0.35,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
       "  \"icloudHost\": \"www.icloud.com\"\n}", false},
      {R"({"opacity":1.7})", record(1.0, false, false), defaults_text, false},
      {R"({"opacity":0.94})", record(1.0, false, false), defaults_text, false},
      {R"({"opacity":0.94005})", record(1.0, false, false), defaults_text, false},
      // Broken content is replaced by the defaults and the seed, and kept beside.
      {R"({"alwaysOnTop":"yes","icloudHost":"www.icloud.com"})", record(1.0, false, false),
       defaults_text, true},
      {R"({"opacity":0.5,"opacity":0.5})", record(1.0, false, false), defaults_text, true},
      {"", record(1.0, false, false), defaults_text, true},
      {"[1]", record(1.0, false, false), defaults_text, true},
      {"{\"icloudHost\": \"\xc3\x28\"}", record(1.0, false, false), defaults_text, true},
      {std::string("{\"opacity\":0.5}\0", 16), record(1.0, false, false), defaults_text, true},
  };
  const std::filesystem::path beside = dir.path() / "settings.json.broken";
  for (const auto& c : cases) {
    // Removes the copy of the row before, which would otherwise make a later row look broken.
    std::filesystem::remove(beside);
    write_file(path, c.content);
    ::testing::internal::CaptureStderr();
    const fw::Result<PersistedSettings> loaded = load_or_create_settings(path, program_seed);
    const std::string report = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.ok()) << c.content << ": " << loaded.error();
    EXPECT_EQ(loaded.value(), c.expected) << c.content;
    // A null `file_after` means that the input itself must still be there, unformatted.
    EXPECT_EQ(read_file(path), c.file_after ? c.file_after : c.content) << c.content;
    // The mode is checked only where the loader wrote the file; otherwise it is still the one that
    // `write_file` gave it.
    if (c.file_after) {
      EXPECT_EQ(permission_bits(path), 0600u) << c.content;
    }
    if (c.broken) {
      EXPECT_EQ(read_file(beside), c.content);
      // Only the beginning and the end are fixed, as the part between them depends on what was
      // wrong with the content.
      EXPECT_TRUE(report.starts_with("[settings] settings.json is not ")) << report;
      EXPECT_TRUE(report.ends_with("; kept as settings.json.broken, starting with the defaults\n"))
          << report;
    } else {
      EXPECT_FALSE(std::filesystem::exists(beside)) << c.content;
      EXPECT_EQ(report, "") << c.content;
    }
  }

  // Reported once: the next start finds the defaults.
  ::testing::internal::CaptureStderr();
  // The last row was broken, so the file now holds the defaults that replaced it and loading must
  // be silent.
  ASSERT_TRUE(load_or_create_settings(path, program_seed).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Broken again at a later start: the earlier broken file stays as it was,
// the new one goes beside it under the next number.
TEST_F(SettingsFile, ALaterBrokenFileDoesNotReplaceAnEarlierOne) {
  const auto kept = [&](const std::string& suffix) { return dir.path() / ("settings.json.broken" + suffix); };
  const char* contents[] = {"[1]", "[2]", "[3]"};
  const char* names[] = {"", ".1", ".2"};
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(contents[start]);
    write_file(path, contents[start]);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(load_or_create_settings(path, program_seed).ok());
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(report.ends_with(std::string("; kept as settings.json.broken") + names[start] +
                                 ", starting with the defaults\n"))
        << report;
  }
  for (int start = 0; start < 3; ++start) EXPECT_EQ(read_file(kept(names[start])), contents[start]);
  EXPECT_EQ(read_file(path), defaults_text);
}

// Without a file the seed is laid over the defaults member by member. A seed value of the wrong
// type costs only that member: with `alwaysOnTop` 1 and `startMinimised` true, the first stays
// false and the second is taken. The opacity is repaired before the first write, so 0.2 is stored
// as 0.35.
TEST_F(SettingsFile, CreatesMissingFileFromDefaultsAndSeed) {
  const struct {
    JsonMap seed;
    PersistedSettings expected;
  } cases[] = {
      {{}, record(1.0, false, false)},
      {{{"opacity", 1.0}}, record(1.0, false, false)},
      {{{"opacity", 0.2}}, record(0.35, false, false)},
      {{{"opacity", 3}}, record(1.0, false, false)},
      {{{"opacity", 0.5}}, record(0.5, false, false)},
      {{{"opacity", "0.5"}}, record(1.0, false, false)},
      {{{"alwaysOnTop", 1}, {"startMinimised", true}}, record(1.0, false, true)},
      {{{"alwaysOnTop", true}, {"startMinimised", "yes"}}, record(1.0, true, false)},
      {{{"windowBounds", nullptr}}, record(1.0, false, false, json(nullptr))},
      {{{"icloudHost", "www.icloud.com"}},
       record(1.0, false, false, std::nullopt, {{"icloudHost", "www.icloud.com"}})},
  };
  for (const auto& c : cases) {
    // Each row has to start without the file, or it would load what the row before created.
    std::filesystem::remove(path);
    const fw::Result<PersistedSettings> loaded = load_or_create_settings(path, c.seed);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value(), c.expected) << json(c.seed).dump();
    EXPECT_EQ(read_file(path), serialize_settings(c.expected).value());
  }
}

TEST_F(SettingsFile, ReadAndWriteFailuresAreErrors) {
  // A folder where the file should be: its metadata reads, its content does not.
  std::filesystem::create_directory(path);
  // A failed read is an error and does not count as broken content, so nothing is replaced by the
  // defaults.
  const fw::Result<PersistedSettings> unreadable = load_or_create_settings(path, program_seed);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "read settings: Is a directory");

  // A file where the folder should be.
  const std::filesystem::path blocked = dir.path() / "plain-file" / "settings.json";
  // A plain file now stands where the path needs a folder, so the folder cannot be created.
  write_file(dir.path() / "plain-file", "x");
  const fw::Result<PersistedSettings> unwritable = load_or_create_settings(blocked, program_seed);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().rfind("create settings folder: ", 0), 0u) << unwritable.error();

  // `path` is still the directory made at the start of the test, this time as the target of a
  // save.
  const fw::Status into_folder = save_settings(path, record(1.0, false, false));
  ASSERT_FALSE(into_folder.ok());
  EXPECT_EQ(into_folder.error(), "write settings: Is a directory");
}

TEST_F(SettingsFile, SaveCreatesFoldersTruncatesAndWritesAPrivateFile) {
  const std::filesystem::path nested = dir.path() / "a" / "b" / "settings.json";
  // Longer than the new content. Leftover spaces would still be valid JSON and load without
  // complaint, so it is the byte comparison below that proves the old tail is gone.
  write_file(dir.path() / "long", std::string(4096, ' '));
  const PersistedSettings settings =
      record(0.6, true, true, std::nullopt, {{"icloudHost", "www.icloud.com"}});
  for (const auto& target : {nested, dir.path() / "long"}) {
    ASSERT_TRUE(save_settings(target, settings).ok());
    EXPECT_EQ(read_file(target), serialize_settings(settings).value());
    const fw::Result<PersistedSettings> loaded = load_or_create_settings(target, {});
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value(), settings);
  }

  // The user's only, whatever the umask says.
  const mode_t mask = ::umask(0);
  // With a umask of 0 nothing is taken away from the requested mode, so 0600 must come from the
  // save itself.
  ASSERT_TRUE(save_settings(dir.path() / "fresh.json", settings).ok());
  ::umask(mask);
  EXPECT_EQ(permission_bits(nested), 0600u);
  EXPECT_EQ(permission_bits(dir.path() / "fresh.json"), 0600u);
}

// The record carries 64 KiB of notes while files may grow to 16 KiB, so the write stops partway.
// The old file must then be unchanged to the byte, with no partial file beside it.
TEST_F(SettingsFile, SaveThatStopsHalfwayLeavesTheOldFileWhole) {
  const PersistedSettings old_settings =
      record(0.6, true, false, std::nullopt, {{"icloudHost", "www.icloud.com.cn"}});
  ASSERT_TRUE(save_settings(path, old_settings).ok());
  const std::string old_text = read_file(path);
  const PersistedSettings big =
      record(1.0, false, false, std::nullopt, {{"notes", std::string(64 * 1024, 'x')}});

  fw::Status saved;
  {
    // The braces end the limit right after the save, before the test goes on and saves the same
    // record in full.
    const FileSizeLimit limit(16 * 1024);
    saved = save_settings(path, big);
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "write settings: File too large");
  const std::string after = read_file(path);
  // Compared as a bool so that a failure prints two sizes and not the text of both files.
  EXPECT_TRUE(after == old_text) << after.size() << " bytes instead of the old " << old_text.size();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"})
      << "the unfinished copy is removed";

  // Without the limit the same save succeeds, which shows that the size alone made it fail.
  ASSERT_TRUE(save_settings(path, big).ok());
  EXPECT_EQ(read_file(path), serialize_settings(big).value());
}

TEST_F(SettingsFile, SaveNarrowsTheFilesModeAndKeepsItsLink) {
  const PersistedSettings settings = record(0.8, false, true);
  ASSERT_TRUE(save_settings(path, record(1.0, false, false)).ok());
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  // The file has mode 0644 at this point; saving must not carry the group and other read bits
  // over.
  ASSERT_TRUE(save_settings(path, settings).ok());
  EXPECT_EQ(permission_bits(path), 0600u);
  EXPECT_EQ(read_file(path), serialize_settings(settings).value());

  // A settings file linked from elsewhere stays linked; the content goes to its target.
  const std::filesystem::path target = dir.path() / "kept" / "real-settings.json";
  std::filesystem::create_directories(target.parent_path());
  write_file(target, "{}");
  const std::filesystem::path linked = dir.path() / "linked" / "settings.json";
  std::filesystem::create_directories(linked.parent_path());
  std::filesystem::create_symlink(target, linked);
  ASSERT_TRUE(save_settings(linked, settings).ok());
  // Replacing the file at the link's own path would have turned the link into a plain file and
  // left the target with "{}".
  EXPECT_TRUE(std::filesystem::is_symlink(linked));
  EXPECT_EQ(read_file(target), serialize_settings(settings).value());
  // Both folders are listed because a temporary file could have been left beside the target or
  // beside the link.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"real-settings.json"});
  EXPECT_EQ(names_in(linked.parent_path()), std::vector<std::string>{"settings.json"});
}

// Six threads save different records to one path, 20 times each. Any of them may win, but the file
// must be exactly one of the six.
TEST_F(SettingsFile, ConcurrentSavesLeaveOneWholeRecord) {
  std::vector<PersistedSettings> records;
  for (int i = 0; i < 6; ++i) {
    // Fillers run from 0 to 15000 bytes, each with its own letter, so a mixture of two saves or a
    // tail left by a longer one equals none of the records.
    records.push_back(record(1.0, i % 2 == 0, false, std::nullopt,
                             {{"filler", std::string(static_cast<std::size_t>(i) * 3000, 'a' + i)}}));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (const PersistedSettings& settings : records) {
    // The record is captured by copy, so each thread works on its own; `path` and the atomic
    // counter are shared.
    writers.emplace_back([&, settings] {
      for (int round = 0; round < 20; ++round) {
        if (!save_settings(path, settings).ok()) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();

  EXPECT_EQ(failures.load(), 0);
  const std::optional<PersistedSettings> parsed = parse_settings(read_file(path));
  ASSERT_TRUE(parsed);
  // The whole parsed record is compared, so text that is valid JSON but matches no writer's record
  // fails too.
  EXPECT_NE(std::find(records.begin(), records.end(), *parsed), records.end());
  // No temporary file of the 120 saves may remain.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace traybase
