/*
 * Reads an X server over one Xlib connection: window properties, places, visibility, selection
 * text and screen pixels. Opening asks for structure events on the root window, and pumping turns
 * the queued ones into map counts, a frame-to-client table and an order of first appearance.
 * Listing the clients pumps first, then adds what the root's tree holds now, and the search by
 * process and title filters that list. The property, geometry and pixel readers ask the server
 * directly and report a failed request as an empty result.
 */
#include "tests/desktop/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <thread>

namespace desktop {

// Defined here so that the header needs no Xlib types. It owns the connection: destroying it
// closes the display, also when opening gave none.
struct XDisplay {
  Display* display = nullptr;
  ::Window root = 0;
  ~XDisplay() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

namespace {

// Windows come and go while we look at them; a vanished window is not an error.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Scales one colour field of a pixel to 0..255, whatever its width. With mask 0xF800 the shift is
// 11 and the maximum 31, so a field of 31 gives 255 and one of 16 gives 131. A zero mask must
// return early, as it would lead to a division by zero.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long max = mask >> shift;
  return static_cast<std::uint32_t>(value * 255 / max);
}

}  // namespace

std::size_t Image::count(std::uint32_t rgb) const {
  return static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), rgb));
}

std::optional<Rect> Image::bounds_of(std::uint32_t rgb) const {
  // The bounds start inverted, so the first match sets all four; right still at -1 afterwards
  // means that no pixel matched.
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixels[static_cast<std::size_t>(y) * width + x] != rgb) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  // Both edges are inclusive, hence the +1: matches at x 3 and x 5 give a width of 3.
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

std::unique_ptr<XSession> XSession::open() {
  auto x = std::make_unique<XDisplay>();
  x->display = XOpenDisplay(nullptr);
  if (x->display == nullptr) return nullptr;
  // Xlib's default handler ends the process on a protocol error. This one replaces it for the
  // whole process, so failed requests come back as return values instead.
  XSetErrorHandler(ignore_x_errors);
  x->root = DefaultRootWindow(x->display);
  // Substructure events on the root cover its direct children only. Once a client sits in a frame,
  // its showing and hiding are seen through that frame.
  XSelectInput(x->display, x->root, SubstructureNotifyMask);
  XSync(x->display, False);
  return std::unique_ptr<XSession>(new XSession(std::move(x)));
}

XSession::XSession(std::unique_ptr<XDisplay> display) : x_(std::move(display)) {}
// Defined where XDisplay is complete, which the unique_ptr needs to delete it.
XSession::~XSession() = default;

void XSession::pump() {
  Display* d = x_->display;
  // Waits until the server has handled every earlier request, so the events it has sent by then
  // are in the queue; False keeps them there for the loop.
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    switch (event.type) {
      case ReparentNotify: {
        const auto& e = event.xreparent;
        // The manager takes a client in by moving it into a frame of its own,
        // which happens only when the client asks to be mapped.
        if (e.parent != x_->root) {
          // Must be noted before the frame's map events are read, as those carry the frame's id
          // and are credited to the client through this table.
          client_of_frame_[e.parent] = e.window;
          histories_[e.window].map_requests++;
          // A client taken in again keeps its first place in the order, while its request count
          // still grows.
          if (std::find(seen_order_.begin(), seen_order_.end(), e.window) == seen_order_.end())
            seen_order_.push_back(e.window);
        }
        break;
      }
      case MapNotify:
      case UnmapNotify: {
        const XWindowId window = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
        const auto frame = client_of_frame_.find(window);
        const XWindowId client = frame != client_of_frame_.end() ? frame->second : window;
        auto& history = histories_[client];
        (event.type == MapNotify ? history.maps : history.unmaps)++;
        break;
      }
      case DestroyNotify:
        // Server ids can be used again, so a dead frame must not go on pointing to its old client.
        // The histories stay and can be read after a window is gone.
        client_of_frame_.erase(event.xdestroywindow.window);
        break;
      default:
        break;
    }
  }
}

// Does not pump: the counts are as fresh as the last pump. A window never seen gives all zeros.
MapHistory XSession::history(XWindowId client) const {
  const auto found = histories_.find(client);
  return found == histories_.end() ? MapHistory{} : found->second;
}

std::vector<XWindowId> XSession::known_clients() {
  pump();
  std::vector<XWindowId> clients = seen_order_;
  ::Window root_return = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x_->display, x_->root, &root_return, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      const auto frame = client_of_frame_.find(children[i]);
      // Children of the root are often frames, so each is turned into its client first; a window
      // without a known frame stands for itself.
      const XWindowId window = frame != client_of_frame_.end() ? frame->second : children[i];
      if (std::find(clients.begin(), clients.end(), window) == clients.end()) clients.push_back(window);
    }
    if (children != nullptr) XFree(children);
  }
  return clients;
}

std::vector<XWindowId> XSession::windows_of(pid_t pid, const std::string& title) {
  std::vector<XWindowId> found;
  for (const XWindowId window : known_clients()) {
    // A window without a process id never matches, since an empty optional differs from every
    // number.
    if (pid_of(window) == pid && title_of(window) == title) found.push_back(window);
  }
  return found;
}

std::optional<std::vector<unsigned long>> XSession::cardinals(XWindowId window, const char* property) {
  Display* d = x_->display;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  const Atom name = XInternAtom(d, property, False);
  // Reads at most 64 items. A property that is not set still returns Success, with type None, so
  // the type has to be checked too.
  if (XGetWindowProperty(d, window, name, 0, 64, False, AnyPropertyType, &type, &format, &items,
                         &remaining, &data) != Success ||
      type == None || format != 32) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  // Xlib hands 32-bit items over as longs.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  std::vector<unsigned long> result(values, values + items);
  XFree(data);
  return result;
}

std::vector<std::string> XSession::atom_names(XWindowId window, const char* property) {
  std::vector<std::string> names;
  const auto atoms = cardinals(window, property);
  if (!atoms) return names;
  for (const auto atom : *atoms) {
    char* name = XGetAtomName(x_->display, atom);
    if (name == nullptr) continue;
    names.emplace_back(name);
    XFree(name);
  }
  return names;
}

std::vector<std::string> XSession::strings(XWindowId window, const char* property) {
  Display* d = x_->display;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> texts;
  if (XGetWindowProperty(d, window, XInternAtom(d, property, False), 0, 1024, False,
                         AnyPropertyType, &type, &format, &items, &remaining, &data) == Success &&
      data != nullptr && format == 8) {
    // The texts follow each other, each ended by a NUL (the last one may lack it).
    const std::string all(reinterpret_cast<const char*>(data), items);
    for (std::size_t start = 0; start < all.size();) {
      // Without a closing NUL, find gives npos and the size is taken instead. For "a", NUL, "b"
      // the texts are "a" and "b"; start then passes the size and the loop ends.
      const std::size_t end = std::min(all.find('\0', start), all.size());
      texts.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  if (data != nullptr) XFree(data);
  return texts;
}

std::optional<long> XSession::pid_of(XWindowId window) {
  const auto values = cardinals(window, "_NET_WM_PID");
  if (!values || values->empty()) return std::nullopt;
  return static_cast<long>(values->front());
}

std::string XSession::title_of(XWindowId window) {
  Display* d = x_->display;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &remaining,
                         &data) == Success &&
      data != nullptr && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), items);
  } else {
    // Without a readable _NET_WM_NAME the older WM_NAME is used; with neither, the title stays
    // empty.
    char* name = nullptr;
    if (XFetchName(d, window, &name) != 0 && name != nullptr) {
      title = name;
      XFree(name);
    }
  }
  if (data != nullptr) XFree(data);
  return title;
}

bool XSession::viewable(XWindowId window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x_->display, window, &attributes) == 0) return false;
  // IsViewable also needs every ancestor mapped, so a client in a hidden frame does not count as
  // viewable.
  return attributes.map_state == IsViewable;
}

std::optional<std::string> XSession::selection_text(const char* selection) {
  Display* d = x_->display;
  // The selection's owner answers by writing to a property of a window, so a tiny one is made for
  // that and destroyed at the end; it is never mapped.
  const ::Window requestor = XCreateSimpleWindow(d, x_->root, -10, -10, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(d, "LUMENBOX_TEST_SELECTION", False);
  XConvertSelection(d, XInternAtom(d, selection, False), XInternAtom(d, "UTF8_STRING", False), property,
                    requestor, CurrentTime);
  XFlush(d);
  std::optional<std::string> text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  XEvent event;
  while (std::chrono::steady_clock::now() < deadline) {
    // Takes only the answer to this window out of the queue, leaving map events for the next pump.
    if (!XCheckTypedWindowEvent(d, requestor, SelectionNotify, &event)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // A property of None in the answer means the conversion was refused or nobody owns the
    // selection. Empty text is still a value, unlike no answer.
    if (event.xselection.property != None &&
        XGetWindowProperty(d, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                           &remaining, &data) == Success &&
        format == 8)
      text.emplace(reinterpret_cast<const char*>(data), items);
    if (data != nullptr) XFree(data);
    break;
  }
  XDestroyWindow(d, requestor);
  return text;
}

std::optional<XWindowId> XSession::active_window() {
  const auto active = cardinals(x_->root, "_NET_ACTIVE_WINDOW");
  if (!active || active->empty() || active->front() == 0) return std::nullopt;
  return active->front();
}

std::optional<Rect> XSession::geometry(XWindowId window) {
  Display* d = x_->display;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(d, window, &attributes) == 0) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  // The attributes give a position relative to the parent, which may be a frame, so the window's
  // own origin is translated to root coordinates.
  if (!XTranslateCoordinates(d, window, x_->root, 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, attributes.width, attributes.height};
}

std::optional<XWindowId> XSession::frame_of(XWindowId window) {
  XWindowId current = window;
  for (int depth = 0; depth < 16; ++depth) {
    ::Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x_->display, current, &root_return, &parent, &children, &count) == 0)
      return std::nullopt;
    if (children != nullptr) XFree(children);
    // The last window below the root is the frame, or the window itself when it has none. The
    // parent is 0 only for the root.
    if (parent == x_->root || parent == 0) return current;
    current = parent;
  }
  return std::nullopt;
}

std::optional<Rect> XSession::frame_geometry(XWindowId window) {
  const auto frame = frame_of(window);
  if (!frame) return std::nullopt;
  return geometry(*frame);
}

std::optional<Image> XSession::capture(Rect area) {
  Display* d = x_->display;
  const int screen_width = DisplayWidth(d, DefaultScreen(d));
  const int screen_height = DisplayHeight(d, DefaultScreen(d));
  const int left = std::max(area.x, 0), top = std::max(area.y, 0);
  const int right = std::min(area.x + area.width, screen_width);
  const int bottom = std::min(area.y + area.height, screen_height);
  // XGetImage fails for an area reaching off the screen, hence the clipping. With x -10 and width
  // 50, left is 0 and right 40, so the image is 40 wide and its column 0 is screen column 0. An
  // area wholly outside gives nothing.
  if (right <= left || bottom <= top) return std::nullopt;

  XImage* shot = XGetImage(d, x_->root, left, top, static_cast<unsigned>(right - left),
                           static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (shot == nullptr) return std::nullopt;
  Image image{right - left, bottom - top, {}};
  image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      // The masks come from the image itself, so the result is 0xRRGGBB whatever the screen's own
      // pixel layout.
      image.pixels.push_back(channel(pixel, shot->red_mask) << 16 |
                             channel(pixel, shot->green_mask) << 8 | channel(pixel, shot->blue_mask));
    }
  }
  XDestroyImage(shot);
  return image;
}

}  // namespace desktop
