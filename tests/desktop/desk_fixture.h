#pragma once
// The stand-in service's desk page: a file input, a full-screen player, a
// drop zone and a caption field, which reports every key, wheel turn, resize,
// full-screen change, choice and drop that reaches it, and uploads the files
// it is given. A test reaches it from the start page as a user would.
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"

namespace desktop {

// One report of the desk page: GET /desk/event?what=...&...
struct DeskEvent {
  std::string what;
  std::string path;
  // A field of the report, URL-decoded; "" when absent.
  std::string field(const std::string& name) const;
};

// One upload as the service received it.
struct Upload {
  std::string via;  // "chooser" or "drop"
  std::string name;
  long long size = 0;
  std::string sha256;
};

class DeskTest : public ServiceTest {
 protected:
  // Starts on the service's start page, goes to the desk and waits until it
  // has loaded; 0, and a failure, when it does not. `zoom`: the level the
  // program shows pages at.
  XWindowId open_desk(Process& program, double zoom = 1.0);

  std::vector<DeskEvent> desk_events(const std::string& what, std::size_t from = 0) const;
  std::vector<Upload> uploads(std::size_t from = 0) const;
  // How many requests the service has logged: a mark to look from.
  std::size_t mark() const { return requests().size(); }

  // Keys as xdotool names them ("ctrl+plus", "F11"), to the focused window.
  bool keys(const std::vector<std::string>& names);
  // A click at (x, y) of the desk page's own layout: below the title bar.
  bool click_desk(XWindowId window, int x, int y) { return click(window, x, bar_height + y); }
  // The file chooser the page's file input opened, once it is on screen with
  // the keyboard; nothing when it does not come.
  std::optional<XWindowId> chooser_shown();
  bool chooser_gone(XWindowId chooser, std::chrono::milliseconds timeout = 10s);
  // Puts an absolute path into the chooser's location field, in place of
  // what it held, and waits until the chooser has taken it in.
  bool type_location(const std::string& path);
  // Chooses a file in the chooser by typing its path and pressing Return.
  bool enter_path(XWindowId chooser, const std::filesystem::path& path);

  // Waits for the report from `from` on; nothing when it does not come.
  std::optional<DeskEvent> await_event(const std::string& what, std::size_t from,
                                       std::chrono::milliseconds timeout = 10s);
};

// The SHA-256 of a file as lower-case hex, computed here.
std::string sha256_of_file(const std::filesystem::path& file);

}  // namespace desktop
