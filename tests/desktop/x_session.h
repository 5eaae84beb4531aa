#pragma once
// A connection to the desktop's X server, as a test or a benchmark sees it:
// which windows a process shows, where, with which properties and pixels, and
// every time the window manager maps one of them.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

using XWindowId = unsigned long;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Pixels as 0xRRGGBB, row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::size_t count(std::uint32_t rgb) const;
  // The smallest rectangle holding every pixel of that colour, if any.
  std::optional<Rect> bounds_of(std::uint32_t rgb) const;
};

// How often the window manager put a client window on screen and took it off.
struct MapHistory {
  int map_requests = 0;  // the client asked to be shown (the manager took it in)
  int maps = 0;          // it became visible
  int unmaps = 0;
};

struct XDisplay;

class XSession {
 public:
  // Connects to $DISPLAY; nothing when there is no display. From here on the
  // session records the map history of every top-level window.
  static std::unique_ptr<XSession> open();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Reads what the server has reported so far into the map histories.
  void pump();
  MapHistory history(XWindowId client) const;
  // Client windows the window manager has seen or that exist at the top level.
  std::vector<XWindowId> known_clients();
  // The windows of the process with that title, in order of appearance.
  std::vector<XWindowId> windows_of(pid_t pid, const std::string& title);

  std::optional<long> pid_of(XWindowId window);
  std::string title_of(XWindowId window);
  std::optional<std::vector<unsigned long>> cardinals(XWindowId window, const char* property);
  // The names of the atoms a list property holds (such as _NET_WM_STATE).
  std::vector<std::string> atom_names(XWindowId window, const char* property);
  // The texts of a string-list property (such as WM_CLASS), in order.
  std::vector<std::string> strings(XWindowId window, const char* property);
  bool viewable(XWindowId window);
  // What a selection ("PRIMARY", "CLIPBOARD") holds as text, asked of its
  // owner; nothing when it has none or does not answer in time.
  std::optional<std::string> selection_text(const char* selection);
  // The client the window manager made active (has the keyboard), if any.
  std::optional<XWindowId> active_window();
  // In root coordinates: the client area itself, and the frame the manager
  // put around it (the client area when there is none).
  std::optional<Rect> geometry(XWindowId window);
  std::optional<Rect> frame_geometry(XWindowId window);
  // What the screen shows in that area (clipped to the screen).
  std::optional<Image> capture(Rect area);

 private:
  explicit XSession(std::unique_ptr<XDisplay> display);
  std::optional<XWindowId> frame_of(XWindowId window);

  std::unique_ptr<XDisplay> x_;
  std::map<XWindowId, XWindowId> client_of_frame_;
  std::map<XWindowId, MapHistory> histories_;
  std::vector<XWindowId> seen_order_;
};

}  // namespace desktop
