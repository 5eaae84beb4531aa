// A small Wayland client the tests drive the compositor with, as a user and a
// launcher would:
//
//   wayland_test_client pointer STEP...   a pointer of its own on the seat:
//       move X Y      the pointer goes to (X, Y) of the layout
//       press         the primary button goes down
//       release       and up again
//       wait MS       a pause, with the compositor's events read meanwhile
//   wayland_test_client token             prints an activation token, as a
//                                         launcher hands one to what it starts
//   wayland_test_client window            shows a plain window until ended;
//                                         prints "activated"/"deactivated"
//                                         each time it gains or loses focus,
//                                         and "token TOKEN" for each key
//                                         pressed in it: as a launcher asks
//                                         for a token when the user picks an
//                                         entry, tied to that key's serial
//
// Exits 1 when the compositor lacks what the command needs, 2 on misuse.
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// The layout the tests' compositor lays its one output on.
constexpr std::uint32_t layout_width = 1920;
constexpr std::uint32_t layout_height = 1080;

// What the compositor offers, filled in by on_global() during the first round trip in main(). A
// pointer still null after that means the interface is not there.
struct Globals {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* wm_base = nullptr;
  xdg_activation_v1* activation = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  // The latest bit mask of WL_SEAT_CAPABILITY values, kept so that listen_to_keys() can look at it
  // at any time.
  std::uint32_t seat_capabilities = 0;
  // Told when the seat gains a keyboard: a headless compositor may have none
  // until something feeds it keys.
  void (*on_capabilities)(Globals&) = nullptr;
  // Points to the Window that listen_to_keys() works on; it must be set before the hook above is.
  void* window = nullptr;
};

// The first capabilities event may come before or after show_window() installs its hook. Storing
// the mask covers the first case, calling the hook the second.
void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
  auto* g = static_cast<Globals*>(data);
  g->seat_capabilities = capabilities;
  if (g->on_capabilities != nullptr) g->on_capabilities(*g);
}
// Nothing to do, but the entry must exist: libwayland aborts when an event meets a null handler.
void on_seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener seat_listener{on_capabilities, on_seat_name};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  const std::string_view which(interface);
  // Binds at the lower of the two versions: a compositor offering 9 where `highest` is 5 gives 5,
  // one offering 3 gives 3. Asking for more than is offered is a protocol error, and a higher
  // version could bring events the listeners here have no handler for.
  auto bind = [&](const wl_interface* wanted, std::uint32_t highest) {
    return wl_registry_bind(registry, name, wanted, version < highest ? version : highest);
  };
  if (which == wl_compositor_interface.name) {
    g->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (which == wl_shm_interface.name) {
    g->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (which == wl_seat_interface.name && g->seat == nullptr) {
    g->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    // Added before control returns to the dispatcher, so that the seat's first capabilities event
    // finds its handler.
    wl_seat_add_listener(g->seat, &seat_listener, g);
  } else if (which == xdg_wm_base_interface.name) {
    g->wm_base = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 2));
  } else if (which == xdg_activation_v1_interface.name) {
    g->activation = static_cast<xdg_activation_v1*>(bind(&xdg_activation_v1_interface, 1));
  } else if (which == zwlr_virtual_pointer_manager_v1_interface.name) {
    g->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
        bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registry_listener{on_global, on_global_remove};

// Wayland input times are 32-bit milliseconds with no fixed start, so the cast may wrap (after
// about 49 days of uptime). 12 s and 345,678,901 ns give 12345.
std::uint32_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

// Returns the exit status for a failure, so that a caller can write `return fail(...)`.
int fail(const char* what) {
  std::fprintf(stderr, "wayland_test_client: %s\n", what);
  return 1;
}

// Carries out the steps in order; `argv` starts behind the command word. The round trip after each
// step makes the compositor take it in before the next is sent. A bad step ends the run with 2,
// but the steps before it have already taken effect.
int drive_pointer(wl_display* display, Globals& g, int argc, char** argv) {
  if (g.pointers == nullptr) return fail("the compositor offers no virtual pointers");
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointers, g.seat);
  for (int i = 0; i < argc; ++i) {
    const std::string_view step(argv[i]);
    // Both numbers must be there: with "move 5" as the last words, i + 2 equals argc and the step
    // is refused below as unknown.
    if (step == "move" && i + 2 < argc) {
      const auto x = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
      const auto y = static_cast<std::uint32_t>(std::strtoul(argv[i + 2], nullptr, 10));
      // Skips the two numbers; the loop's own increment then lands on the next step.
      i += 2;
      // The position is sent as a fraction of the given extents. As these equal the layout's size,
      // X and Y are layout pixels: 960 of 1920 is the middle.
      zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, layout_width, layout_height);
    } else if (step == "press" || step == "release") {
      // The button keeps its state until the opposite step, so moves between "press" and "release"
      // make a drag.
      zwlr_virtual_pointer_v1_button(pointer, now_ms(), BTN_LEFT,
                                     step == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                     : WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (step == "wait" && i + 1 < argc) {
      const long ms = std::strtol(argv[++i], nullptr, 10);
      // Sends out what is still buffered and handles waiting events before the thread sleeps.
      wl_display_roundtrip(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      // A pause makes no pointer event, so there is no frame to close.
      continue;
    } else {
      std::fprintf(stderr, "wayland_test_client: no such pointer step \"%s\"\n", argv[i]);
      return 2;
    }
    // A frame marks the end of the pointer events that belong together; a receiver may hold them
    // back until it arrives.
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  // Disconnecting does not flush, so this makes sure that the destroy request is sent.
  wl_display_roundtrip(display);
  return 0;
}

void on_token_done(void* data, xdg_activation_token_v1*, const char* token) {
  *static_cast<std::string*>(data) = token;
}

const xdg_activation_token_v1_listener token_listener{on_token_done};

// Asks with neither serial nor surface, unlike on_key(), so the request is tied to no input event.
int print_token(wl_display* display, Globals& g) {
  if (g.activation == nullptr) return fail("the compositor offers no activation");
  std::string token;
  xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(g.activation);
  // The handler writes into the local `token`, so the request must not outlive this function's
  // event loop.
  xdg_activation_token_v1_add_listener(request, &token_listener, &token);
  xdg_activation_token_v1_commit(request);
  // Each dispatch may bring unrelated events first; only the token's own event fills the string
  // and ends the loop.
  while (token.empty()) {
    if (wl_display_dispatch(display) < 0) return fail("the compositor went away");
  }
  xdg_activation_token_v1_destroy(request);
  std::printf("%s\n", token.c_str());
  return 0;
}

// The plain window: a surface filled with one colour.
struct Window {
  // Gives on_key() the activation interface and the seat.
  Globals* globals = nullptr;
  wl_surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  wl_keyboard* keyboard = nullptr;
  bool configured = false;
  // The state last reported on stdout, so that only changes are printed.
  bool active = false;
};

// A compositor that prevents focus stealing honours a token only when it was
// asked for with the serial of a recent input event on the asking surface.
void on_launcher_token_done(void*, xdg_activation_token_v1* request, const char* token) {
  std::printf("token %s\n", token);
  // Output to a file or pipe is buffered in blocks, and this command runs until it is ended from
  // outside: without a flush a reader would see the line late or not at all.
  std::fflush(stdout);
  // Each key press makes its own request, and several may be under way, so each is destroyed by
  // its own answer.
  xdg_activation_token_v1_destroy(request);
}
const xdg_activation_token_v1_listener launcher_token_listener{on_launcher_token_done};

// The receiver owns the descriptor and must close it, or one leaks with each keymap. The key's
// meaning is not needed here.
void on_keymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); }
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
// Asks for one token per press and ignores the release, so a tapped key gives one "token" line.
// Serial and surface have to be set before the commit, which sends the request off for its answer.
void on_key(void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t, std::uint32_t state) {
  auto* window = static_cast<Window*>(data);
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED || window->globals->activation == nullptr) return;
  xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(window->globals->activation);
  // No data pointer: the handler needs only the request it is called with.
  xdg_activation_token_v1_add_listener(request, &launcher_token_listener, nullptr);
  xdg_activation_token_v1_set_serial(request, serial, window->globals->seat);
  xdg_activation_token_v1_set_surface(request, window->surface);
  xdg_activation_token_v1_commit(request);
}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener keyboard_listener{on_keymap, on_enter,     on_leave,
                                             on_key,    on_modifiers, on_repeat_info};

// Called once directly and again with each capabilities event; the null check keeps it to a single
// keyboard. Asking a seat that never had a keyboard for one is a protocol error, hence the test of
// the mask.
void listen_to_keys(Globals& g) {
  auto* window = static_cast<Window*>(g.window);
  if (window->keyboard == nullptr && (g.seat_capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0) {
    window->keyboard = wl_seat_get_keyboard(g.seat);
    wl_keyboard_add_listener(window->keyboard, &keyboard_listener, window);
  }
}

// The window keeps this size: the one the compositor proposes in a configure is ignored.
constexpr int window_width = 320;
constexpr int window_height = 240;

// Fills an anonymous memory file with one colour and shares it with the compositor as a buffer.
// Returns null when the memory cannot be had.
wl_buffer* solid_buffer(wl_shm* shm, std::uint32_t argb) {
  const int stride = window_width * 4;
  // 320 pixels of 4 bytes make a stride of 1280, and 240 rows make 307200 bytes.
  const int size = stride * window_height;
  const int fd = memfd_create("wayland-test-client", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
  void* pixels = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto* words = static_cast<std::uint32_t*>(pixels);
  for (int i = 0; i < window_width * window_height; ++i) words[i] = argb;
  // Our mapping is needed only for the filling; the compositor maps the file itself.
  munmap(pixels, static_cast<std::size_t>(size));
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, window_width, window_height, stride, WL_SHM_FORMAT_ARGB8888);
  // The buffer keeps the pool's memory alive, and libwayland has duplicated the descriptor for
  // sending, so both can go now.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// A client that leaves pings unanswered may be treated as hung.
void on_ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wm_base_listener{on_ping};

// Answers each configure, and so also draws the first picture: attaching a buffer before the first
// configure is a protocol error. The acknowledgement must come before the commit that it applies
// to.
void on_surface_configure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto* window = static_cast<Window*>(data);
  xdg_surface_ack_configure(surface, serial);
  // The same buffer serves each time, as its pixels do not change after solid_buffer() filled
  // them.
  wl_surface_attach(window->surface, window->buffer, 0, 0);
  wl_surface_damage(window->surface, 0, 0, window_width, window_height);
  wl_surface_commit(window->surface);
  window->configured = true;
}
const xdg_surface_listener surface_listener{on_surface_configure};

// The compositor tells a toplevel whether it is the active (focused) one with
// each configure; say so whenever that changes.
void on_toplevel_configure(void* data, xdg_toplevel*, std::int32_t, std::int32_t, wl_array* states) {
  auto* window = static_cast<Window*>(data);
  bool active = false;
  // The array's size is in bytes and its entries are 32-bit values: 8 bytes hold two states.
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
    active = active || state[i] == XDG_TOPLEVEL_STATE_ACTIVATED;
  // `active` starts false, so a window that opens without the focus prints nothing at first.
  if (window->active != active) {
    window->active = active;
    std::printf("%s\n", active ? "activated" : "deactivated");
    std::fflush(stdout);
  }
}
// Ends the process from inside the dispatch loop, with status 0.
void on_toplevel_close(void*, xdg_toplevel*) { std::exit(0); }
// Bound at version 2: the later events never come.
const xdg_toplevel_listener toplevel_listener{on_toplevel_configure, on_toplevel_close, nullptr, nullptr};

// Sets up the window and then serves events until the window is closed or the connection fails.
int show_window(wl_display* display, Globals& g) {
  if (g.compositor == nullptr || g.shm == nullptr || g.wm_base == nullptr)
    return fail("the compositor offers no desktop windows");
  xdg_wm_base_add_listener(g.wm_base, &wm_base_listener, nullptr);

  // The listeners keep this local's address, so no event may be dispatched once this function
  // returns.
  Window window;
  window.globals = &g;
  window.buffer = solid_buffer(g.shm, 0xff3060c0);
  if (window.buffer == nullptr) return fail("cannot make a buffer");
  window.surface = wl_compositor_create_surface(g.compositor);
  xdg_surface* shell_surface = xdg_wm_base_get_xdg_surface(g.wm_base, window.surface);
  xdg_surface_add_listener(shell_surface, &surface_listener, &window);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell_surface);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, &window);
  xdg_toplevel_set_app_id(toplevel, "lumenbox-test-window");
  xdg_toplevel_set_title(toplevel, "Test window");
  // This first commit carries no buffer; it asks for the first configure, and
  // on_surface_configure() then attaches the picture.
  wl_surface_commit(window.surface);
  if (g.seat != nullptr) {
    g.window = &window;
    g.on_capabilities = listen_to_keys;
    // Covers a keyboard announced before the hook was set; without one this does nothing, and the
    // hook takes over later.
    listen_to_keys(g);
  }
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wayland_test_client pointer STEP... | token | window\n");
    return 2;
  }
  // With a null name, libwayland takes the display from WAYLAND_DISPLAY.
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return fail("no Wayland display");
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, &globals);
  // The compositor announces its globals before it answers the round trip, so the pointers are in
  // place when it returns.
  wl_display_roundtrip(display);

  const std::string_view command(argv[1]);
  // Stays 2, the status for misuse, when no command matches.
  int status = 2;
  if (command == "pointer") {
    // Drops the program's name and the command word, so that index 0 is the first step. With no
    // steps it succeeds without moving anything.
    status = drive_pointer(display, globals, argc - 2, argv + 2);
  } else if (command == "token") {
    status = print_token(display, globals);
  } else if (command == "window") {
    status = show_window(display, globals);
  } else {
    std::fprintf(stderr, "wayland_test_client: no such command \"%s\"\n", argv[1]);
  }
  wl_display_disconnect(display);
  return status;
}
