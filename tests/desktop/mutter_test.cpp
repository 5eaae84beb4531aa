// A second launch on GNOME's compositor, which prevents focus stealing: the
// window comes to the front only with the activation token a launcher made
// for the user's input, and otherwise the focus stays where it is.
//
// mutter runs headless inside the test's own world (its private session bus
// and runtime folder) and has no IPC that tells which window has the focus,
// so the focus is read from the clients' side: the program's own Wayland
// traffic (WAYLAND_DEBUG) shows its keyboard focus arrive and leave, and the
// other window says when it is activated. Keys come from mutter's remote
// desktop interface, the way a remote desktop client types.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <list>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/desktop_fixture.h"
#include "tests/desktop/process.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* display_name = "lumenbox-mutter";
constexpr const char* remote_desktop = "org.gnome.Mutter.RemoteDesktop";

template <class Done>
bool eventually(Done done, std::chrono::milliseconds timeout) {
  return poll_until(done, timeout, 50ms);
}

// Whether the client whose Wayland traffic the log holds has the keyboard
// focus now: the last keyboard enter is later than the last leave.
bool has_keyboard_focus(const std::string& wayland_log) {
  static const std::regex keyboard_event(R"(wl_keyboard@\d+\.(enter|leave)\()");
  bool focused = false;
  for (auto it = std::sregex_iterator(wayland_log.begin(), wayland_log.end(), keyboard_event);
       it != std::sregex_iterator(); ++it) {
    focused = (*it)[1] == "enter";
  }
  return focused;
}

// The other window's last word on its focus ("activated" or "deactivated").
bool says_activated(const std::string& client_log) {
  std::istringstream lines(client_log);
  bool activated = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "activated" || line == "deactivated") activated = line == "activated";
  }
  return activated;
}

struct Launch {
  std::string name;
  enum class Token { launchers, without_input, bogus, none } token;
  bool focuses = false;
};

void PrintTo(const Launch& value, std::ostream* out) { *out << value.name; }

class MutterActivationTest : public ::testing::TestWithParam<Launch> {
 protected:
  void SetUp() override {
    const char* logs_root = std::getenv("TMPDIR");
    std::string logs = (fs::path(logs_root != nullptr ? logs_root : "/tmp") / "lumenbox-mutter-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(logs.data()), nullptr);
    log_dir_ = logs;
    const char* program = std::getenv("LUMENBOX_PROGRAM");
    program_ = program != nullptr && *program != '\0' ? program : LUMENBOX_PROGRAM_PATH;
    ASSERT_TRUE(fs::exists(program_)) << program_ << " is not built";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr) << "no XDG_RUNTIME_DIR: run inside tests/service/service-world.sh";

    if (const auto refused = start_mutter(fs::path(runtime) / display_name)) GTEST_SKIP() << *refused;
    ASSERT_TRUE(start_typing()) << "mutter's remote desktop gave no keyboard";
  }

  void TearDown() override {
    for (auto& program : programs_) program.stop();
    if (bus_ != nullptr && !session_.empty()) {
      call(session_, "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr);
    }
    g_clear_object(&bus_);
    if (mutter_) mutter_->stop();
    if (HasFailure()) {
      for (const auto& program : programs_) {
        std::cerr << "---- " << program.log_path().filename().string() << " (pid " << program.pid() << ") ----\n"
                  << tail(read_text(program.log_path())) << "---- end ----\n";
      }
      if (mutter_) std::cerr << "---- mutter ----\n" << read_text(mutter_->log_path()) << "---- end ----\n";
    }
    programs_.clear();
    mutter_.reset();
    std::error_code ignored;
    if (!log_dir_.empty()) fs::remove_all(log_dir_, ignored);
  }

  // A compositor that did not come up is a skip: a machine without mutter or
  // one that refuses to run it headless says nothing about the program.
  // Why it did not come up; nothing when it did.
  std::optional<std::string> start_mutter(const fs::path& socket) {
    auto started = Process::start({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800",
                                   std::string("--wayland-display=") + display_name},
                                  log_dir_ / "mutter.log");
    if (!started) return "mutter cannot be started (run scripts/setup.sh)";
    mutter_.emplace(std::move(*started));
    if (!eventually([&] { return fs::exists(socket) || !mutter_->running(); }, 20s) || !mutter_->running()) {
      return "mutter did not start headless:\n" + read_text(mutter_->log_path());
    }
    return std::nullopt;
  }

  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* args,
                 const GVariantType* reply = nullptr) {
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(bus_, remote_desktop, path.c_str(), interface, method, args, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (result == nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return result;
  }

  // A remote desktop session lives as long as our bus connection does; its
  // virtual keyboard gives the seat the keyboard that focus is told through.
  // mutter plugs that keyboard in with its first key, before any window is
  // there to get it.
  bool start_typing() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return false;
    const bool named = eventually(
        [&] {
          GVariant* owned = g_dbus_connection_call_sync(
              bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
              g_variant_new("(s)", remote_desktop), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
              nullptr);
          if (owned == nullptr) return false;
          gboolean has_owner = FALSE;
          g_variant_get(owned, "(b)", &has_owner);
          g_variant_unref(owned);
          return has_owner == TRUE;
        },
        10s);
    if (!named) return false;
    GVariant* created = call("/org/gnome/Mutter/RemoteDesktop", remote_desktop, "CreateSession", nullptr,
                             G_VARIANT_TYPE("(o)"));
    if (created == nullptr) return false;
    const gchar* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    session_ = path;
    g_variant_unref(created);
    GVariant* started = call(session_, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr);
    if (started == nullptr) return false;
    g_variant_unref(started);
    return press_key(KEY_LEFTSHIFT);
  }

  // A key pressed and let go, as the user picks an entry in a launcher.
  bool press_key(std::uint32_t code) {
    for (const bool down : {true, false}) {
      GVariant* done = call(session_, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode",
                            g_variant_new("(ub)", code, static_cast<gboolean>(down)));
      if (done == nullptr) return false;
      g_variant_unref(done);
    }
    return true;
  }

  Process& start(const std::vector<std::string>& argv, const std::string& log_name) {
    auto started = Process::start(argv, log_dir_ / log_name);
    if (!started) throw std::runtime_error("cannot start " + argv.front());
    programs_.push_back(std::move(*started));
    return programs_.back();
  }

  // The program as a Wayland client of mutter: the world's X display is
  // hidden, and its Wayland traffic goes to its log.
  Process& launch(const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv{"env",
                                  "-u",
                                  "DISPLAY",
                                  "-u",
                                  "GDK_BACKEND",
                                  std::string("WAYLAND_DISPLAY=") + display_name,
                                  "XDG_SESSION_TYPE=wayland",
                                  "WAYLAND_DEBUG=client"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(program_.string());
    return start(argv, "lumenbox-" + std::to_string(programs_.size() + 1) + ".log");
  }

  Process& test_client(const std::string& command, const std::string& log_name) {
    return start({"env", "-u", "DISPLAY", std::string("WAYLAND_DISPLAY=") + display_name, WAYLAND_TEST_CLIENT_PATH,
                  command},
                 log_name);
  }

  static std::string tail(const std::string& text) {
    constexpr std::size_t shown = 20000;
    return text.size() <= shown ? text : "…" + text.substr(text.size() - shown);
  }

  // The token the other window asked for after a key pressed in it.
  std::optional<std::string> launchers_token(const Process& other) {
    if (!press_key(KEY_LEFTSHIFT)) return std::nullopt;
    static const std::regex token_line(R"((?:^|\n)token (\S+)\n)");
    std::smatch match;
    std::string log;
    if (!eventually([&] { return std::regex_search(log = read_text(other.log_path()), match, token_line); }, 5s)) {
      return std::nullopt;
    }
    return match[1].str();
  }

  fs::path log_dir_;
  fs::path program_;
  std::optional<Process> mutter_;
  GDBusConnection* bus_ = nullptr;
  std::string session_;
  std::list<Process> programs_;
};

TEST_P(MutterActivationTest, ASecondLaunchRaisesTheWindowOnlyWithTheLaunchersToken) {
  const auto& launch_case = GetParam();
  auto& program = launch();
  ASSERT_TRUE(eventually([&] { return has_keyboard_focus(read_text(program.log_path())); }, 30s))
      << "the program's window was not shown with the focus";

  // Another program's window opens and takes the focus.
  auto& other = test_client("window", "other-window.log");
  ASSERT_TRUE(eventually(
      [&] { return says_activated(read_text(other.log_path())) && !has_keyboard_focus(read_text(program.log_path())); },
      10s))
      << "the other window did not take the focus";

  std::vector<std::string> environment;
  switch (launch_case.token) {
    case Launch::Token::launchers: {
      const auto token = launchers_token(other);
      ASSERT_TRUE(token.has_value()) << "the other window got no token for its key:\n"
                                     << read_text(other.log_path());
      environment.push_back("XDG_ACTIVATION_TOKEN=" + *token);
      break;
    }
    case Launch::Token::without_input: {
      auto& asker = test_client("token", "token.log");
      const auto ended = asker.wait_exit(10s);
      ASSERT_TRUE(ended && ended->exited && ended->code == 0) << read_text(asker.log_path());
      std::string token = read_text(asker.log_path());
      while (!token.empty() && token.back() == '\n') token.pop_back();
      ASSERT_FALSE(token.empty());
      environment.push_back("XDG_ACTIVATION_TOKEN=" + token);
      break;
    }
    case Launch::Token::bogus:
      environment.push_back("XDG_ACTIVATION_TOKEN=not-a-token-mutter-handed-out");
      break;
    case Launch::Token::none:
      break;
  }

  auto& second = launch(environment);
  const auto ended = second.wait_exit(20s);
  ASSERT_TRUE(ended.has_value()) << "the second launch is still running";
  EXPECT_TRUE(ended->exited && ended->code == 0) << "second launch: " << describe(*ended);

  const auto program_focused = [&] {
    return has_keyboard_focus(read_text(program.log_path())) && !says_activated(read_text(other.log_path()));
  };
  if (launch_case.focuses) {
    EXPECT_TRUE(eventually(program_focused, 5s)) << "the window did not get the focus";
  } else {
    EXPECT_FALSE(eventually(program_focused, 2s)) << "the window took the focus without the launcher's token";
    EXPECT_TRUE(says_activated(read_text(other.log_path())));
  }
  EXPECT_TRUE(program.running());
}

INSTANTIATE_TEST_SUITE_P(Tokens, MutterActivationTest,
                         ::testing::Values(Launch{"launchers_token", Launch::Token::launchers, true},
                                           Launch{"token_without_input", Launch::Token::without_input, false},
                                           Launch{"bogus_token", Launch::Token::bogus, false},
                                           Launch{"no_token", Launch::Token::none, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace desktop
