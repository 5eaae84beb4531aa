#pragma once
// The Wayland desktop (tests/desktop/wayland_world.sh), as a test sees it
// from outside: the compositor's windows with their place, size and focus
// (sway's IPC), its screen (grim), and the keyboard (wtype) and pointer
// (wayland_test_client) a user would use.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/x_session.h"

namespace desktop {

// One top-level window as the compositor shows it.
struct Toplevel {
  long id = 0;          // the compositor's id of its window
  long pid = 0;
  std::string app_id;   // empty for an X client
  std::string shell;    // "xdg_shell" for a native Wayland client, "xwayland" for an X one
  std::string title;
  Rect rect;            // in layout coordinates
  bool focused = false;
};

class WaylandSession {
 public:
  // Nothing when there is no sway to talk to ($SWAYSOCK, $WAYLAND_DISPLAY).
  static std::optional<WaylandSession> open(std::filesystem::path log_path);

  // Every window the compositor shows now.
  std::vector<Toplevel> toplevels() const;
  std::vector<Toplevel> toplevels_of(pid_t pid) const;
  std::optional<Toplevel> focused() const;

  // What the screen shows in that area.
  std::optional<Image> capture(Rect area) const;

  // Pointer steps for the test client ("move X Y", "press", "release", "wait MS").
  bool pointer(const std::vector<std::string>& steps) const;
  // Keys typed as wtype takes them ("-M", "alt", "-k", "F4", "-m", "alt").
  bool keys(const std::vector<std::string>& args) const;
  // A command to sway, such as "[pid=123] kill".
  bool command(const std::string& text) const;
  // A fresh activation token, as a launcher gets one for what it starts.
  std::optional<std::string> activation_token() const;

 private:
  explicit WaylandSession(std::filesystem::path log_path) : log_path_(std::move(log_path)) {}
  std::filesystem::path log_path_;
};

// The standard output of a helper tool run to its end; nothing when it failed.
std::optional<std::string> tool_output(const std::vector<std::string>& argv);

}  // namespace desktop
