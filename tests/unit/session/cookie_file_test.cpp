/*
 * Checks how a list of cookies is kept on disk: sealed under a key that lies apart from the data,
 * replaced as a whole, and told apart when it is missing, damaged or cannot be read. Most tests
 * create the folder, write a list and load it again, and look at bytes, modes and leftover names
 * in between. The application identifier ties the parts together: it names the data folder and
 * also the folder of the key. Two further tests derive a region host from the stored cookies and
 * the file's path from an application handle.
 */
#include "webhost/session/cookie_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "framework/testing/test_runtime.h"
#include "webhost/session/cookie_json.h"
#include "webhost/session/cookie_key.h"
#include "webhost/session/cookie_protection.h"
#include "session_test_world.h"

namespace webhost::session {
namespace {

using session_test::permission_bits;
using session_test::read_bytes;
using session_test::sample_cookie;
using session_test::write_bytes;

// Searched for in the raw bytes of the file, to show that no cookie value stands there in plain
// text.
constexpr const char* secret_value = "SeCrEtToKeNvAlUe";

// A cookie file in a data folder of its own; each test names its folder, so
// each test has its own application identifier and key.
class CookieFileTest : public ::testing::Test {
 protected:
  // The folder that holds cookies.json bears the identifier, so another id gives another file and
  // another key.
  std::filesystem::path file_in(const std::string& id) { return root.path() / "data" / id / "cookies.json"; }
  std::filesystem::path key_file(const std::string& id) { return cookie_key_file_path(id).value(); }

  session_test::TempFolder root;
  // Named after the test, so each test has a key of its own even in one process.
  const std::string app = std::string("com.lumenbox.test.") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Built from `root` and `app`, which must stay declared above it, since members are initialised
  // in the order of their declaration.
  const std::filesystem::path file = file_in(app);
  const std::vector<StoredCookie> list{sample_cookie("X-APPLE-WEBAUTH-TOKEN", secret_value),
                                       sample_cookie("dslang", "US-EN", "apple.com")};
};

TEST_F(CookieFileTest, WritesProtectedAndReadsBack) {
  ASSERT_TRUE(create_cookie_folder(file).ok());
  ASSERT_TRUE(write_stored_cookies(file, list).ok());

  // Compares the whole list, so order and each field must survive the round trip, not just the
  // names.
  EXPECT_EQ(load_stored_cookies(file), list);
  std::string bytes = read_bytes(file);
  EXPECT_TRUE(is_protected_content(bytes));
  EXPECT_EQ(bytes.find(secret_value), std::string::npos);
  EXPECT_EQ(bytes.find("cookies"), std::string::npos);
  EXPECT_EQ(permission_bits(file), 0600u);
  EXPECT_EQ(permission_bits(file.parent_path()), 0700u);
  // The folder above the application's own is checked too: create_cookie_folder made both, and
  // both must be closed to others.
  EXPECT_EQ(permission_bits(file.parent_path().parent_path()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(cookie_temp_path(file)));
}

// With no session bus the key lives in a private key file under the user's
// configuration folder, bound to this machine.
// A key folder that exists already open to others (made by hand, or under a
// loose umask) is narrowed to the user's alone, with or without a key in it.
TEST_F(CookieFileTest, AnOpenKeyFolderBecomesTheUsersOnly) {
  // Each round has an identifier of its own, so the key made in one cannot turn up in the other.
  // With a key, a first write creates it; without one, only its folder is made by hand.
  for (const bool with_key : {false, true}) {
    SCOPED_TRACE(with_key ? "with its key" : "empty");
    const std::string id = app + (with_key ? ".keyed" : ".empty");
    const auto key_path = key_file(id);
    const auto sealed = file_in(id);
    if (with_key) {
      ASSERT_TRUE(create_cookie_folder(sealed).ok());
      ASSERT_TRUE(write_stored_cookies(sealed, list).ok());
    } else {
      std::filesystem::create_directories(key_path.parent_path());
    }
    // chmod sets the mode whatever the umask is, so the folder is open to others here, and the
    // 0700 below must come from the calls that follow.
    ASSERT_EQ(::chmod(key_path.parent_path().c_str(), 0755), 0);
    ASSERT_TRUE(create_cookie_folder(sealed).ok());
    ASSERT_TRUE(write_stored_cookies(sealed, list).ok());
    EXPECT_EQ(permission_bits(key_path.parent_path()), 0700u);
    EXPECT_EQ(load_stored_cookies(sealed), list);
  }
}

TEST_F(CookieFileTest, KeyFileOutsideTheDataFolderWhenNoSecretService) {
  ASSERT_TRUE(create_cookie_folder(file).ok());
  ASSERT_TRUE(write_stored_cookies(file, list).ok());

  const auto key_path = key_file(app);
  EXPECT_EQ(key_path, std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / app / "cookie-key");
  EXPECT_FALSE(key_path.string().starts_with(root.path().string()));  // not beside the data
  EXPECT_EQ(permission_bits(key_path), 0600u);
  EXPECT_EQ(permission_bits(key_path.parent_path()), 0700u);
  // A whole key is 32 bytes; a later test relies on this to recognise a key file that was cut
  // short.
  EXPECT_EQ(std::filesystem::file_size(key_path), 32u);

  // The file's bytes alone do not open the content: the key is bound to the machine.
  CookieKey raw;
  std::string stored = read_bytes(key_path);
  std::copy(stored.begin(), stored.end(), raw.bytes.begin());
  EXPECT_FALSE(open_with_key(read_bytes(file), raw));

  // Without HOME in the environment the key folder follows XDG_CONFIG_HOME still;
  // without both it falls back to ~/.config of the account.
  const std::string saved = std::getenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // With the variable unset, the identifier x leads to HOME/.config/x/cookie-key. The old value
  // goes back afterwards, because the other tests in this process build their key paths from it.
  EXPECT_EQ(key_file("x"), std::filesystem::path(std::getenv("HOME")) / ".config" / "x" / "cookie-key");
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST_F(CookieFileTest, LoadsNothingFromMissingEmptyOrDamagedFiles) {
  EXPECT_FALSE(load_stored_cookies(file));  // missing
  // Each content must read as no list at all. In the fraction case the first record is sound and
  // only the second has 1.5 as its date, so one bad record rejects the whole list; an empty list
  // also counts as nothing.
  struct Case {
    const char* why;
    std::string content;
  } cases[] = {
      {"plain empty list", "[]"},
      {"protected empty list", seal_with_key("[]", CookieKey{})},
      {"fraction in one record",
       R"([{"url":"u","name":"n","value":"v","domain":"d","path":"/","secure":true,"httpOnly":false,)"
       R"("expirationDate":1,"sameSite":"lax"},{"url":"u","name":"n","value":"v","domain":"d","path":"/",)"
       R"("secure":true,"httpOnly":false,"expirationDate":1.5,"sameSite":"lax"}])"},
      {"record without sameSite",
       R"([{"url":"u","name":"n","value":"v","domain":"d","path":"/","secure":true,"httpOnly":false,)"
       R"("expirationDate":1}])"},
      {"marker only", "LBXC\x01"},
      {"unknown version", "LBXC\x02" + std::string(64, 'x')},
      {"binary noise", std::string("\x00\xFF\x10", 3)},
  };
  for (const Case& c : cases) {
    write_bytes(file, c.content);
    EXPECT_FALSE(load_stored_cookies(file)) << c.why;
  }
  std::filesystem::remove(file);
  // A path that exists but cannot be read as a file must give the same empty result, without an
  // exception.
  std::filesystem::create_directories(file);  // a folder where the file should be
  EXPECT_FALSE(load_stored_cookies(file));
}

TEST_F(CookieFileTest, ReadingSaysWhyThereAreNoCookies) {
  const StoredCookie cookie{"https://www.icloud.com", "X-APPLE-WEBAUTH-TOKEN", "secret-value",
                            ".icloud.com", "/", true, true, 1, "lax"};
  struct Case {
    const char* why;
    std::optional<std::string> content;  // none: no file
    const char* error;
  } cases[] = {
      {"missing", std::nullopt, "read cookies.json: No such file or directory"},
      {"under another key", seal_with_key("[]", CookieKey{}), "unprotect cookies.json: "},
      {"not a cookie list", R"({"cookies": []})", "parse cookies.json: "},
  };
  for (const Case& c : cases) {
    // Clears whatever the previous round left, so the case without content really finds no file.
    std::filesystem::remove_all(file);
    if (c.content) write_bytes(file, *c.content);
    auto read = read_stored_cookies(file);
    ASSERT_FALSE(read.ok()) << c.why;
    // Finding the text at position 0 means that the error starts with it. Only the beginning,
    // which names the failed step, is fixed; what follows may vary.
    EXPECT_EQ(read.error().rfind(c.error, 0), 0u) << c.why << ": " << read.error();
  }
  std::filesystem::remove_all(file);
  std::filesystem::create_directories(file);
  EXPECT_EQ(read_stored_cookies(file).error(), "read cookies.json: Is a directory");
  std::filesystem::remove_all(file);
  ASSERT_TRUE(write_stored_cookies(file, {cookie}).ok());
  auto read = read_stored_cookies(file);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), std::vector<StoredCookie>{cookie});
}

TEST_F(CookieFileTest, PlainTextIsReadAndTheNextWriteProtectsIt) {
  std::string plain = serialize_cookies(list).value();
  std::string with_extra_key = plain;
  // Puts an unknown key in front of the first record's url. The reader must pass over it and still
  // give the same list.
  with_extra_key.insert(with_extra_key.find("\"url\""), "\"tenth\": 7,\n    ");
  write_bytes(file, with_extra_key);

  auto loaded = load_stored_cookies(file);
  ASSERT_EQ(loaded, list);
  ASSERT_TRUE(write_stored_cookies(file, *loaded).ok());

  std::string bytes = read_bytes(file);
  EXPECT_TRUE(is_protected_content(bytes));
  EXPECT_EQ(bytes.find(secret_value), std::string::npos);
  auto opened = unprotect_cookie_content(bytes, app);
  // Compared with `plain`, the text before the insertion: the file was parsed and written anew,
  // not just sealed as it stood.
  EXPECT_EQ(opened, plain);  // the extra key is not written back
}

TEST_F(CookieFileTest, ContentUnderAnotherKeyOrAlteredReadsAsNothing) {
  ASSERT_TRUE(create_cookie_folder(file).ok());
  ASSERT_TRUE(write_stored_cookies(file, list).ok());
  const std::string good = read_bytes(file);

  CookieKey other;
  other.bytes.fill(7);
  std::string altered = good;
  // One flipped bit in the middle, and below one byte less at the end: the smallest changes, and
  // both must keep the content from opening.
  altered[altered.size() / 2] ^= 1;
  std::string truncated = good.substr(0, good.size() - 1);
  for (const std::string& content : {seal_with_key(serialize_cookies(list).value(), other), altered, truncated}) {
    write_bytes(file, content);
    EXPECT_FALSE(load_stored_cookies(file));
  }

  // Another user's key: the key file replaced by different bytes.
  write_bytes(file, good);
  // The sound content opens again under the old key, so the failure after the next step is due to
  // the replaced key file alone.
  ASSERT_TRUE(load_stored_cookies(file));
  write_bytes(key_file(app), std::string(32, 'k'));
  // Readable by the owner only, and 32 bytes long like a real key. Otherwise the mode or the
  // length could be the reason for the refusal, and not the different bytes.
  std::filesystem::permissions(key_file(app), std::filesystem::perms::owner_read);
  EXPECT_FALSE(load_stored_cookies(file));
}

// What a save may do depends on why a file did not open: never written over
// while it may open later, replaced when it never will. Without a session bus
// no keyring can answer later.
TEST_F(CookieFileTest, OpeningTellsMissingDamagedAndUnavailableApart) {
  using State = CookieFileContent::State;
  ASSERT_TRUE(create_cookie_folder(file).ok());
  ASSERT_TRUE(write_stored_cookies(file, list).ok());
  const std::string good = read_bytes(file);
  CookieKey other;
  other.bytes.fill(9);
  const struct {
    const char* name;
    std::optional<std::string> content;  // none: no file; "/": a folder in its place
    State state;
  } cases[] = {
      {"no file", std::nullopt, State::missing},
      {"sealed", good, State::opened},
      {"plain list", serialize_cookies(list).value(), State::opened},
      {"another key", seal_with_key(serialize_cookies(list).value(), other), State::damaged},
      {"cut short", good.substr(0, 20), State::damaged},
      {"not a list", seal_with_key("{}", CookieKey{}), State::damaged},
      {"plain text", std::string("cookies"), State::damaged},
      {"cannot be read", std::string("/"), State::unavailable},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(file);
    // A folder under the file's name stands for content that cannot be read just now. It must give
    // unavailable and not damaged, since damaged content may be replaced by a save.
    if (c.content == "/")
      std::filesystem::create_directory(file);
    else if (c.content)
      write_bytes(file, *c.content);
    CookieFileContent opened = open_cookie_file(file);
    EXPECT_EQ(opened.state, c.state) << c.name << ": " << opened.why;
    EXPECT_FALSE(opened.keyring_locked) << c.name;
    // The cookies are compared only where the file opened; for the other states only the state and
    // the keyring flag are checked.
    if (c.state == State::opened) {
      EXPECT_EQ(opened.cookies, list) << c.name;
    }
  }
  std::filesystem::remove_all(file);
}

// A crash while the key file was written left it short: nothing was sealed
// with it, so a new key takes its place and saving works again.
TEST_F(CookieFileTest, KeyFileLeftShortByACrashIsReplaced) {
  // Empty, nearly empty and one byte short of the 32 of a whole key, so the last size catches a
  // check that is off by one.
  for (std::size_t size : {0u, 1u, 31u}) {
    write_bytes(key_file(app), std::string(size, 'k'));
    // Readable and writable by the owner alone, so the file's mode cannot be what gets it refused;
    // only its length is wrong.
    std::filesystem::permissions(key_file(app), std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);
    ASSERT_TRUE(create_cookie_folder(file).ok());
    auto written = write_stored_cookies(file, list);
    ASSERT_TRUE(written.ok()) << size << " bytes: " << written.error();
    EXPECT_EQ(std::filesystem::file_size(key_file(app)), 32u);
    EXPECT_EQ(permission_bits(key_file(app)), 0600u);
    EXPECT_EQ(load_stored_cookies(file), list);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(key_file(app).parent_path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"cookie-key"}) << "no temporary file stays";
    // Each size starts without the sound key that the round before it put in place.
    std::filesystem::remove(key_file(app));
  }
}

TEST_F(CookieFileTest, ReadingNeverCreatesAKey) {
  // An identifier that no other test uses, so it has no key yet. Sealed content forces the reader
  // to look for one, and neither the load nor the region lookup may leave a key file behind.
  const auto fresh = file_in("com.lumenbox.reader-only");
  write_bytes(fresh, seal_with_key(serialize_cookies(list).value(), CookieKey{}));
  EXPECT_FALSE(load_stored_cookies(fresh));
  EXPECT_FALSE(persisted_region_host_at(fresh));
  EXPECT_FALSE(std::filesystem::exists(key_file("com.lumenbox.reader-only")));
}

TEST_F(CookieFileTest, KeyFileReadableByOthersIsRefused) {
  ASSERT_TRUE(create_cookie_folder(file).ok());
  ASSERT_TRUE(write_stored_cookies(file, list).ok());
  // Added to the bits already there, so the owner can still read the key and only the group's
  // access is new. Unlike a key cut short, this one is not replaced: reading gives nothing and
  // writing fails with an error.
  std::filesystem::permissions(key_file(app), std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  EXPECT_FALSE(load_stored_cookies(file));
  auto written = write_stored_cookies(file, list);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("cookie key: key file: ")) << written.error();
}

TEST_F(CookieFileTest, TemporaryFileAndWriteErrors) {
  // The process id is part of the name, so two processes saving at once do not write to the same
  // temporary file.
  EXPECT_EQ(cookie_temp_path("/d/cookies.json"), "/d/cookies.tmp." + std::to_string(::getpid()));
  ASSERT_TRUE(create_cookie_folder(file).ok());
  ASSERT_TRUE(write_stored_cookies(file, list).ok());
  const std::string before = read_bytes(file);
  const auto temp = file.parent_path() / ("cookies.tmp." + std::to_string(::getpid()));

  // The temporary name is taken by a folder: the write fails, the file is unchanged.
  std::filesystem::create_directory(temp);
  auto written = write_stored_cookies(file, {});
  EXPECT_EQ(written.error(), "write tmp: Is a directory");
  EXPECT_EQ(read_bytes(file), before);
  std::filesystem::remove(temp);

  // The rename fails: the temporary file stays behind, private, with protected content.
  const auto blocked = file_in("com.lumenbox.blocked");
  // A folder with something in it stands where the file should go, so the temporary file can be
  // written but not renamed over it.
  std::filesystem::create_directories(blocked / "inside");
  written = write_stored_cookies(blocked, list);
  EXPECT_TRUE(written.error().starts_with("rename: ")) << written.error();
  const auto left = blocked.parent_path() / ("cookies.tmp." + std::to_string(::getpid()));
  EXPECT_EQ(permission_bits(left), 0600u);
  EXPECT_TRUE(is_protected_content(read_bytes(left)));

  // A leftover temporary file with a wider mode is narrowed again.
  std::filesystem::permissions(left, std::filesystem::perms::all);
  // Clears the way for the rename. The leftover temporary file, now open to all, is used again,
  // and its mode must be back at 0600 when it becomes the cookie file.
  std::filesystem::remove_all(blocked);
  ASSERT_TRUE(write_stored_cookies(blocked, list).ok());
  EXPECT_EQ(permission_bits(blocked), 0600u);
}

TEST_F(CookieFileTest, ResetWritesAProtectedEmptyList) {
  ASSERT_TRUE(create_cookie_folder(file).ok());
  ASSERT_TRUE(write_stored_cookies(file, list).ok());
  // Widens the mode first, so the 0600 after the reset shows that the reset does not keep the mode
  // it finds.
  std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::others_read);

  ASSERT_TRUE(reset_cookie_file(file).ok());
  EXPECT_FALSE(load_stored_cookies(file));
  // Loading gives nothing for an empty list, just as for a damaged file, so the content is opened
  // here to show that it is a sound, sealed list.
  EXPECT_EQ(unprotect_cookie_content(read_bytes(file), app), "[]");
  EXPECT_EQ(permission_bits(file), 0600u);

  // The path given here is the folder itself, which cannot be written as a file; the message still
  // names cookies.json.
  EXPECT_TRUE(reset_cookie_file(file.parent_path()).error().starts_with("write cookies.json: "));
}

TEST_F(CookieFileTest, CreateCookieFolder) {
  EXPECT_TRUE(create_cookie_folder("cookies.json").ok());  // no parent
  ASSERT_TRUE(create_cookie_folder(file).ok());
  ASSERT_TRUE(create_cookie_folder(file).ok());  // already there
  write_bytes(root.path() / "plain-file", "x");
  // A plain file in the middle of the path cannot hold folders, and the system's reason is passed
  // on after "mkdir: ".
  EXPECT_EQ(create_cookie_folder(root.path() / "plain-file" / "app" / "cookies.json").error(),
            "mkdir: Not a directory");
}

TEST_F(CookieFileTest, ConcurrentWritersLeaveOneWholeList) {
  ASSERT_TRUE(create_cookie_folder(file).ok());
  std::vector<std::vector<StoredCookie>> lists;
  for (int i = 0; i < 6; ++i) {
    std::vector<StoredCookie> cookies;
    // The six lists have 1, 21, 41, 61, 81 and 101 cookies, and each cookie carries its list's
    // number as value. A file mixed from two writers would therefore equal none of them.
    for (int j = 0; j <= i * 20; ++j) cookies.push_back(sample_cookie("c" + std::to_string(j), std::to_string(i)));
    lists.push_back(cookies);
  }
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (const auto& cookies : lists) {
    // The threads share one process id and with it one temporary name, so write_stored_cookies
    // must keep their writes apart. Failures are counted and checked after the join.
    writers.emplace_back([&, cookies] {
      for (int round = 0; round < 10; ++round) {
        if (!write_stored_cookies(file, cookies).ok()) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();

  EXPECT_EQ(failures.load(), 0);
  auto loaded = load_stored_cookies(file);
  ASSERT_TRUE(loaded);
  // Which writer comes last is left open; the file only has to hold one of the lists in full.
  EXPECT_NE(std::find(lists.begin(), lists.end(), *loaded), lists.end());
  EXPECT_FALSE(std::filesystem::exists(cookie_temp_path(file)));
}

TEST_F(CookieFileTest, PersistedRegionHost) {
  // The first case shows that letter case and leading dots do not matter: "..IDMSA.Apple.com.cn"
  // counts as a domain under apple.com.cn. ".notapple.com.cn" ends in the same letters but is
  // another domain, so it gives nothing. A host needs both an authentication cookie's name and a
  // China domain.
  struct Case {
    const char* why;
    std::vector<StoredCookie> cookies;
    std::optional<std::string> expected;
  } cases[] = {
      {"auth cookie under the operator's China domain",
       {sample_cookie("other", "1", ".icloud.com.cn"), sample_cookie("x-apple-ds-web-session-token", "2", "..IDMSA.Apple.com.cn")},
       "www.icloud.com.cn"},
      {"auth cookie on the service's China domain", {sample_cookie("X-APPLE-WEBAUTH-TOKEN", "1", "icloud.com.cn")}, "www.icloud.com.cn"},
      {"auth cookies only on global domains",
       {sample_cookie("X-APPLE-WEBAUTH-TOKEN", "1", ".icloud.com"), sample_cookie("X-APPLE-WEBAUTH-TOKEN", "1", ".apple.com")},
       std::nullopt},
      {"China cookies without an auth name", {sample_cookie("dslang", "1", ".apple.com.cn")}, std::nullopt},
      {"look-alike domain", {sample_cookie("X-APPLE-WEBAUTH-TOKEN", "1", ".notapple.com.cn")}, std::nullopt},
      {"empty list", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(create_cookie_folder(file).ok());
    ASSERT_TRUE(write_stored_cookies(file, c.cookies).ok());
    EXPECT_EQ(persisted_region_host_at(file), c.expected) << c.why;
  }
  std::filesystem::remove(file);
  EXPECT_FALSE(persisted_region_host_at(file));
}

TEST(CookieFilePath, FollowsTheDataFolderAndNamesItsFailureOnce) {
  fw::testing::Probe probe;
  auto built = fw::Builder{}.build(fw::AppContext{}, probe.runtime(), {});
  ASSERT_TRUE(built.ok()) << built.error();
  const fw::AppHandle app = built.value().handle();

  auto missing = cookie_file_path(app);
  ASSERT_FALSE(missing.ok());
  // The runtime's error arrives unchanged, with "app_data_dir: " in front only once. The region
  // host treats the same failure as having no answer.
  EXPECT_EQ(missing.error(), "app_data_dir: no data folder in this test");
  EXPECT_FALSE(persisted_region_host(app));

  // The folder is set after the application was built and after a first failed call; the next call
  // must ask again and not keep the old failure.
  probe.set_app_data_dir("/data/com.lumenbox.test");
  auto found = cookie_file_path(app);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value(), "/data/com.lumenbox.test/cookies.json");
}

}  // namespace
}  // namespace webhost::session
