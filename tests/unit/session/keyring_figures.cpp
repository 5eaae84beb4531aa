// Figures for the cookie file beside a keyring that is locked, slow, gone and
// back, or absent (run by bench/faults/keyring-faults.sh inside
// tests/support/keyring-session.sh, "absent" on a bus without a Secret
// Service). Prints how long each look took and what it found; exits 1 when
// the stored sign-in was lost or written over.
//   keyring_figures keyring|absent
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "keyring_control.h"
#include "session_test_world.h"
#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_json.h"
#include "webhost/session/cookie_key.h"
#include "webhost/session/cookie_protection.h"

namespace {

using namespace webhost::session;
using Clock = std::chrono::steady_clock;
using State = CookieFileContent::State;

const char* state_name(State state) {
  switch (state) {
    case State::missing: return "no file";
    case State::opened: return "opened";
    case State::unavailable: return "cannot be opened now";
    case State::damaged: return "damaged";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn about a new state without a name.
  return "?";
}

long ms_since(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

struct Look {
  CookieFileContent content;
  long ms;
};

// Only the opening is timed: the content is stored first and the clock read afterwards.
Look look(const std::filesystem::path& file) {
  const auto start = Clock::now();
  CookieFileContent content = open_cookie_file(file);
  return {std::move(content), ms_since(start)};
}

// Compares the whole file, since a look at a file that cannot be opened must leave each byte as it
// was.
bool written_over(const std::filesystem::path& file, const std::string& bytes) {
  return session_test::read_bytes(file) != bytes;
}

// Runs three scenarios on one file, each starting with the keyring usable again. Each adds at most
// 1 to lost, because its conditions are joined into one truth value, so the total lies between 0
// and 3.
int keyring(const std::filesystem::path& root) {
  int lost = 0;
  const std::string id = "com.lumenbox.figures";
  const auto file = root / id / "cookies.json";
  const auto sign_in = session_test::sample_cookie("X-APPLE-WEBAUTH-TOKEN", "kept");
  (void)create_cookie_folder(file);
  if (!write_stored_cookies(file, {sign_in})) return 1;
  // Taken right after the only write; every later comparison is made against these bytes.
  const std::string bytes = session_test::read_bytes(file);

  // Locked, its prompt dismissed.
  (void)session_test::lock_keyring();
  Look locked = look(file);
  // While the keyring is locked no key may be handed out: a freshly made one would not open the
  // file sealed with the old key.
  const bool refused = !obtain_cookie_key(id);
  // The answer to the prompt is only printed and does not count as a loss.
  const bool prompt = unlock_cookie_key(id);
  (void)session_test::unlock_keyring();
  Look unlocked = look(file);
  std::printf("locked: look %ld ms: %s; unlock prompt %s; new key refused: %s; after unlock: %s\n",
              locked.ms, state_name(locked.content.state), prompt ? "accepted" : "dismissed",
              refused ? "yes" : "no", state_name(unlocked.content.state));
  // The locked file has to be reported as unavailable, not as missing or damaged, because the same
  // bytes open again after the unlock.
  lost += locked.content.state != State::unavailable || !refused ||
          unlocked.content.state != State::opened || written_over(file, bytes);

  // Slow: the daemon answers only after 10 s.
  session_test::pause_keyring();
  const auto paused = Clock::now();
  // The daemon is resumed from a second thread because the main one is busy looking and may be
  // blocked on the stopped daemon.
  std::thread wake([] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    session_test::resume_keyring();
  });
  int looks = 0;
  long longest = 0;
  Look slow{};
  // Repeats only while the file is unavailable; opened, missing or damaged ends the loop at once.
  // The 30 s limit is tested after a look, so the last look can run past it.
  do {
    slow = look(file);
    ++looks;
    if (slow.ms > longest) longest = slow.ms;
    if (slow.content.state != State::opened) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (slow.content.state == State::unavailable && ms_since(paused) < 30000);
  // A std::thread must be joined before it is destroyed, or the program terminates. It also makes
  // sure that the daemon has been resumed before the next scenario.
  wake.join();
  std::printf("slow (answers after 10 s): %d looks, longest %ld ms; opened after %ld ms: %s\n", looks,
              longest, ms_since(paused), state_name(slow.content.state));
  lost += slow.content.state != State::opened || written_over(file, bytes);

  // Gone and back: the daemon ends; the bus starts a new one, locked until
  // the user's password unlocks it.
  const char* pid = std::getenv("LUMENBOX_KEYRING_PID");
  if (pid) ::kill(static_cast<pid_t>(std::atoi(pid)), SIGTERM);
  // Gives the old daemon time to exit, so that the next look does not reach it while it is ending.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Look gone = look(file);
  (void)session_test::unlock_keyring();
  Look back = look(file);
  std::printf("gone and back: look %ld ms: %s; after the password: %s\n", gone.ms,
              state_name(gone.content.state), state_name(back.content.state));
  // A restarted daemon must first look like a locked one, and the password alone must bring the
  // sign-in back.
  lost += gone.content.state != State::unavailable || back.content.state != State::opened ||
          written_over(file, bytes);
  std::printf("sign-in written over or lost: %d times\n", lost);
  return lost == 0 ? 0 : 1;
}

int absent(const std::filesystem::path& root) {
  const auto file = root / "com.lumenbox.figures" / "cookies.json";
  CookieKey keyring_key;
  // Any key would do: without a Secret Service it cannot be fetched, and the file only has to be
  // one sealed with a key held elsewhere.
  keyring_key.bytes.fill(42);
  const auto sign_in = session_test::sample_cookie("X-APPLE-WEBAUTH-TOKEN", "kept");
  // Seals and writes directly, because the usual way of storing cookies might need the very
  // keyring that is absent here.
  session_test::write_bytes(file, seal_with_key(serialize_cookies({sign_in}).value(), keyring_key));
  Look found = look(file);
  std::printf("absent (no Secret Service on the bus): look %ld ms: %s\n", found.ms,
              state_name(found.content.state));
  // Only "unavailable" passes; "damaged" or "no file" would present a sign-in that still exists as
  // lost.
  return found.content.state == State::unavailable ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // Declared before the runs, so the folder outlives all use of the cookie file.
  session_test::TempFolder root;
  ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
  if (mode == "keyring") return keyring(root.path());
  if (mode == "absent") return absent(root.path());
  std::fprintf(stderr, "usage: keyring_figures keyring|absent\n");
  // Wrong usage exits with 2, which a calling script can tell from the 1 of a failed run.
  return 2;
}
