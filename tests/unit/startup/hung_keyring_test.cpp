// Runs inside dbus-run-session on a private bus that starts no services
// (tests/support/bare-session-bus.conf); this test owns the Secret Service's
// name there itself. A real keyring cannot be made to hang, so here a
// stand-in takes every call and never answers; start-up must not wait for it.
#include <gio/gio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "startup_fixture.h"
#include "traybase/tray_base_state.h"
#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_json.h"
#include "webhost/session/cookie_protection.h"
#include "webhost/session/cookie_session.h"

namespace startup_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Owns "org.freedesktop.secrets" on a connection of its own. Refusing, it
// lets every call fail at once (no such object); silent, it swallows them.
class SecretServiceStandIn {
 public:
  SecretServiceStandIn() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return;
    const auto flags = static_cast<GDBusConnectionFlags>(
        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    if (bus_ == nullptr) return;
    g_dbus_connection_add_filter(bus_, filter, new std::shared_ptr<Calls>(calls_),
                                 [](gpointer data) { delete static_cast<std::shared_ptr<Calls>*>(data); });
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    owner_ = result == 1;  // the primary owner
  }
  ~SecretServiceStandIn() {
    // Closing makes the bus fail the calls left waiting.
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }

  bool owns_name() const { return owner_; }
  void go_silent() { calls_->silent = true; }
  int swallowed() const { return calls_->swallowed.load(); }

 private:
  struct Calls {
    std::atomic<bool> silent{false};
    std::atomic<int> swallowed{0};
  };

  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    auto& calls = **static_cast<std::shared_ptr<Calls>*>(data);
    if (!incoming || !calls.silent ||
        g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    ++calls.swallowed;
    g_object_unref(message);
    return nullptr;
  }

  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  GDBusConnection* bus_ = nullptr;
  bool owner_ = false;
};

webhost::session::StoredCookie china_sign_in() {
  webhost::session::StoredCookie cookie;
  cookie.url = "https://www.icloud.com.cn/";
  cookie.name = "X-APPLE-WEBAUTH-TOKEN";
  cookie.value = "v";
  cookie.domain = ".icloud.com.cn";
  cookie.path = "/";
  cookie.http_only = true;
  cookie.expiration_date = 4102444800;
  cookie.same_site = "lax";
  return cookie;
}

TEST_F(Startup, KeyringThatNeverAnswersDoesNotHoldTheWindowBack) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside dbus-run-session";
  // The fallback key file goes to this test's folder, not the user's.
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1), 0);
  SecretServiceStandIn keyring;
  ASSERT_TRUE(keyring.owns_name());

  // A protected cookie file, whose key must be looked up to read it.
  const auto file = data_dir / std::string(webhost::session::cookie_file_name);
  ASSERT_TRUE(webhost::session::write_stored_cookies(file, {china_sign_in()}).ok());
  ASSERT_EQ(webhost::session::persisted_region_host_at(file), "www.icloud.com.cn");

  keyring.go_silent();
  const auto before = Clock::now();
  start({"--start-minimised"});
  const auto took = Clock::now() - before;
  // A waiting start-up would sit out the bus's own 25 s call timeout.
  EXPECT_LT(took, 5s);
  EXPECT_NE(probe.window("main"), nullptr);
  for (int i = 0; i < 100 && keyring.swallowed() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GT(keyring.swallowed(), 0) << "the key was looked up in the keyring";
  EXPECT_EQ(home_url_via_refresh(), "https://www.icloud.com/photos")
      << "without an answer the stored preference (none) decides";
}

// No Secret Service on the bus at all (the keyring starts later, or not at
// all): a sign-in sealed under the keyring's key cannot be opened, and the
// signed-out page's cookies must not take its place on disk.
TEST_F(Startup, NoSecretServiceKeepsASignInItCannotOpen) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside dbus-run-session";
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1), 0);
  webhost::session::CookieKey keyring_key;
  keyring_key.bytes.fill(42);
  const auto file = data_dir / std::string(webhost::session::cookie_file_name);
  const std::string sealed = webhost::session::seal_with_key(
      webhost::session::serialize_cookies({china_sign_in()}).value(), keyring_key);
  std::filesystem::create_directories(data_dir);
  write_file(file, sealed);

  before_setup = [](fw::AppHandle& app) {
    webhost::session::cookie_session(app)->schedule = {{1ms}, 1ms, 20ms};
  };
  start();
  ASSERT_TRUE(wait_for_home_page());
  fw::BrowserCookie lang;
  lang.name = "dslang";
  lang.value = "US-EN";
  lang.domain = ".apple.com";
  lang.path = "/";
  main_window().cookies.push_back(lang);
  // Each poll lists the cookies once to look for a sign-in to put back, and
  // once more to save them when a change was reported, one poll after the
  // other: four listings after the change hold a whole save and the poll after it.
  const auto listings = [this] { return std::ranges::count(main_window().calls, std::string("cookies")); };
  const auto listed = listings();
  probe.cookies_changed("main");
  for (int round = 0; round < 200 && listings() < listed + 4; ++round) probe.wait_and_run(20);
  EXPECT_GE(listings(), listed + 4) << "no whole save of the signed-out cookies, and the poll after it";
  traybase::set_app_quitting(app(), true);
  EXPECT_EQ(read_file(file), sealed);
  EXPECT_FALSE(std::filesystem::exists(root / "config" / "com.lumenbox.desktop.photos.companion"))
      << "no key is made while one may be in the keyring";
}

}  // namespace
}  // namespace startup_test
