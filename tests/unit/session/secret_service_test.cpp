// Runs inside tests/support/keyring-session.sh: a private session bus with a
// real gnome-keyring daemon. The key must land in the Secret Service, and no
// key file may appear.
#include <stdio.h>

#include <gtest/gtest.h>

#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_key.h"
#include "webhost/session/cookie_protection.h"
#include "keyring_control.h"
#include "session_test_world.h"

namespace webhost::session {
namespace {

using session_test::app_id;

// What `secret-tool` finds for the identifier: an independent look into the keyring.
std::string keyring_lookup(const std::string& id) {
  std::string command = "secret-tool lookup application '" + id + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// An item of the key's kind put in by hand, beside any already there: the
// "copy" attribute keeps the keyring from replacing one with the other.
void keyring_add(const std::string& id, const std::string& copy, const std::string& key_text) {
  const std::string command = "secret-tool store --label='Lumenbox key " + copy +
                              "' xdg:schema com.lumenbox.CookieFileKey application '" + id + "' copy '" +
                              copy + "'";
  FILE* pipe = ::popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  std::fputs(key_text.c_str(), pipe);
  ASSERT_EQ(::pclose(pipe), 0);
}

void keyring_clear(const std::string& id) {
  std::string command = "secret-tool clear application '" + id + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("LUMENBOX_KEYRING_WORLD")) GTEST_SKIP() << "needs tests/support/keyring-session.sh";
  }
  session_test::TempFolder root;
  const std::filesystem::path file = root.path() / app_id / "cookies.json";
  const std::vector<StoredCookie> list{session_test::sample_cookie("X-APPLE-WEBAUTH-TOKEN", "keyring-secret")};
};

TEST_F(SecretServiceTest, KeyLivesInTheKeyringAndNoKeyFileIsWritten) {
  ASSERT_EQ(keyring_lookup(app_id), "");
  ASSERT_TRUE(create_cookie_folder(file).ok());
  ASSERT_TRUE(write_stored_cookies(file, list).ok());

  std::string stored = keyring_lookup(app_id);
  EXPECT_EQ(stored.size(), 44u) << "base64 of a 32-byte key";
  EXPECT_FALSE(std::filesystem::exists(cookie_key_file_path(app_id).value().parent_path()));

  EXPECT_EQ(load_stored_cookies(file), list);
  EXPECT_TRUE(is_protected_content(session_test::read_bytes(file)));
  ASSERT_TRUE(write_stored_cookies(file, list).ok());
  EXPECT_EQ(keyring_lookup(app_id), stored) << "the key is created once";

  // The key gone from the keyring: the content cannot be read, and reading
  // does not put a new key in its place.
  keyring_clear(app_id);
  EXPECT_FALSE(load_stored_cookies(file));
  EXPECT_EQ(keyring_lookup(app_id), "");
  EXPECT_FALSE(std::filesystem::exists(cookie_key_file_path(app_id).value().parent_path()));
}

// The desktop's login keyring still locked when the program starts, and its
// unlock prompt dismissed: the key stays what it was, the file is not
// written over, and both open once the keyring is unlocked.
TEST_F(SecretServiceTest, LockedItemIsNeitherReplacedNorItsFileOverwritten) {
  const std::string id = "com.lumenbox.test.locked";
  const auto sealed = root.path() / id / "cookies.json";
  ASSERT_TRUE(create_cookie_folder(sealed).ok());
  ASSERT_TRUE(write_stored_cookies(sealed, list).ok());
  const std::string key = keyring_lookup(id);
  const std::string bytes = session_test::read_bytes(sealed);

  ASSERT_EQ(session_test::lock_keyring(), "");
  CookieFileContent content = open_cookie_file(sealed);
  EXPECT_EQ(content.state, CookieFileContent::State::unavailable) << content.why;
  EXPECT_TRUE(content.keyring_locked);
  EXPECT_FALSE(load_stored_cookies(sealed));

  // The prompt has no display to show on here: it is dismissed.
  EXPECT_FALSE(unlock_cookie_key(id));
  auto obtained = obtain_cookie_key(id);
  ASSERT_FALSE(obtained.ok()) << "a new key would replace the locked one";
  EXPECT_TRUE(obtained.error().starts_with("cookie key: keyring: ")) << obtained.error();
  EXPECT_FALSE(write_stored_cookies(sealed, {}).ok());
  EXPECT_EQ(session_test::read_bytes(sealed), bytes);
  EXPECT_FALSE(std::filesystem::exists(cookie_key_file_path(id).value()));

  ASSERT_EQ(session_test::unlock_keyring(), "");
  EXPECT_EQ(keyring_lookup(id), key);
  EXPECT_EQ(load_stored_cookies(sealed), list);
  EXPECT_TRUE(unlock_cookie_key(id));
}

// Two items of the key, as a keyring that hid a locked one leaves behind
// once the program made a second: content sealed under either opens, the
// one the older item holds as well as the newer.
TEST_F(SecretServiceTest, EveryItemOfTheKeyIsTried) {
  const std::string id = "com.lumenbox.test.two-items";
  CookieKey older, newer;
  older.bytes.fill(1);
  newer.bytes.fill(2);
  keyring_add(id, "1", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=");
  keyring_add(id, "2", "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=");
  ASSERT_FALSE(HasFatalFailure());
  const std::string plain = "[]";
  for (const CookieKey* key : {&older, &newer}) {
    SCOPED_TRACE(key == &older ? "sealed under the older item's key" : "sealed under the newer item's key");
    const OpenedContent opened = open_cookie_content(seal_with_key(plain, *key), id);
    EXPECT_EQ(opened.text, plain) << opened.unavailable.value_or("no reason given");
  }
  keyring_clear(id);
}

// A Secret Service that takes its time: the file is kept for later, and it
// opens once the keyring answers.
TEST_F(SecretServiceTest, KeyringThatDoesNotAnswerKeepsTheFileForLater) {
  const std::string id = "com.lumenbox.test.silent";
  const auto sealed = root.path() / id / "cookies.json";
  ASSERT_TRUE(create_cookie_folder(sealed).ok());
  ASSERT_TRUE(write_stored_cookies(sealed, list).ok());

  session_test::pause_keyring();
  CookieFileContent content = open_cookie_file(sealed);
  session_test::resume_keyring();
  EXPECT_EQ(content.state, CookieFileContent::State::unavailable) << content.why;
  EXPECT_FALSE(content.keyring_locked);
  EXPECT_TRUE(content.why.starts_with("unprotect cookies.json: keyring: ")) << content.why;

  content = open_cookie_file(sealed);
  EXPECT_EQ(content.state, CookieFileContent::State::opened) << content.why;
  EXPECT_EQ(content.cookies, list);
}

}  // namespace
}  // namespace webhost::session
