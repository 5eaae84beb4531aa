#pragma once
// Drives the real gnome-keyring of tests/support/keyring-session.sh the way
// a desktop does: its login collection locked and unlocked again with the
// user's password, and the daemon stopped for a while (a keyring that does
// not answer).
#include <string>

namespace session_test {

// Locks the collection behind the "default" alias; "" or the bus's error.
std::string lock_keyring();
// Unlocks it with the password, as the desktop's login does; "" or the error.
std::string unlock_keyring();
// Stops and continues the daemon: meanwhile every call waits.
void pause_keyring();
void resume_keyring();

}  // namespace session_test
