// Runs inside tests/support/keyring-session.sh: a private session bus with a
// real gnome-keyring daemon. The key must land in the Secret Service, and no
// key file may appear.
#include <stdio.h>

#include <gtest/gtest.h>

#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_key.h"
#include "webhost/session/cookie_protection.h"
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

}  // namespace
}  // namespace webhost::session
