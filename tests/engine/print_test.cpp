// Printing in the real engine: Ctrl+P and the page's own print() open the
// desktop's print dialog, and the page printed through GTK's print-to-file
// backend is a PDF with the page's text and without the title bar.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/engine/drawn_window.h"
#include "tests/engine/engine_world.h"
#include "webhost/page_scripts.h"
#include "webhost/shortcuts.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* title = "print test";

// Taller than a sheet: printed, it runs onto a second one. Nothing of its
// own at the top, where the bar would be.
const std::string page_to_print = R"(<!doctype html><html><head><title>page</title></head>
<body style="background:#fff;color:#000;font:16px sans-serif">
<div style="height:300px"></div><p>Holiday photos in the album</p><div style="height:2400px"></div><p>Last line of the page</p>
<script>
addEventListener('load', () => requestAnimationFrame(() => {
  const bar = document.getElementById('icloud-win-chrome');
  fetch('/report', {method: 'POST', body: JSON.stringify({bar: !!bar})});
}));
</script></body></html>)";

// The test page's own markup holds no title bar, so page_ready() depends on the init scripts set
// here, and the Ctrl+P test on the key handler.
fw::Status open_window(fw::AppHandle& app) {
  auto options = engine::window_options("main");
  options.title = title;
  options.init_scripts = webhost::page_init_scripts();
  options.script_channel = fw::ScriptChannel{webhost::window_chrome_channel, webhost::window_chrome_world};
  options.on_key = webhost::shortcut_key_handler(app);
  auto window = app.create_window(std::move(options));
  if (!window) return std::move(window).take_error();
  return {};
}

// Walks the widget tree depth first, internal children included. The caller must set the pointer
// behind `found` to null first, since it stays untouched when no web view turns up; with several,
// the last one visited wins.
void find_view(GtkWidget* widget, gpointer found) {
  if (WEBKIT_IS_WEB_VIEW(widget)) *static_cast<WebKitWebView**>(found) = WEBKIT_WEB_VIEW(widget);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), find_view, found);
}

// Main thread: the print dialog on screen, if one is.
GtkWidget* print_dialog() {
  GList* list = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = list; item; item = item->next)
    if (GTK_IS_PRINT_UNIX_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
      found = GTK_WIDGET(item->data);
  g_list_free(list);
  return found;
}

// Runs `task` on the main loop and waits for its answer, so it must be called from another thread
// or it would block the loop it waits for. The promise is shared because a task that runs after
// the 10 s are over still sets it; for the same reason a task must not refer to the caller's
// locals.
template <class T, class F>
T on_main(const fw::AppHandle& app, F task) {
  auto answer = std::make_shared<std::promise<T>>();
  auto result = answer->get_future();
  (void)app.post([answer, task] { answer->set_value(task()); });
  return result.wait_for(10s) == std::future_status::ready ? result.get() : T{};
}

bool dialog_open(const fw::AppHandle& app) {
  return on_main<bool>(app, [] { return print_dialog() != nullptr; });
}

// The user cancels the dialog.
void cancel_dialog(const fw::AppHandle& app) {
  (void)on_main<bool>(app, [] {
    if (GtkWidget* dialog = print_dialog()) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return true;
  });
}

// Builds the key event by hand and delivers it straight to `window`, which must be realized to
// have a GDK window. Main thread only.
void press_control_p(GtkWidget* window) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // Freeing the event drops a reference on its window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = GDK_CONTROL_MASK;
  event->key.keyval = GDK_KEY_p;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_p,
                                        &keys, &count) &&
      count > 0)
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  // GTK expects an input event to carry its device and warns about one without.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(window, event);
  gdk_event_free(event);
}

// A body that is not JSON parses to a discarded value instead of throwing, so it counts as not
// ready and the wait goes on.
bool page_ready(const engine::TestServer& server) {
  const json seen = json::parse(server.body_of("/report"), nullptr, false);
  return seen.is_object() && seen["bar"] == true;
}

TEST(EnginePrint, ControlPAndThePagesOwnPrintOpenThePrintDialog) {
  engine::TestServer server;
  server.route("/page", engine::page(page_to_print));
  const int code = engine::run_app(open_window, [&](fw::AppHandle app) {
    auto window = app.window("main");
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(window->navigate(server.url("/page")).ok());
    ASSERT_TRUE(engine::wait_until([&] { return page_ready(server); }));
    // Rules out a dialog from before the key press, which would make the next check pass by
    // itself.
    EXPECT_FALSE(dialog_open(app));

    (void)on_main<bool>(app, [] {
      press_control_p(engine::toplevel_titled(title));
      return true;
    });
    EXPECT_TRUE(engine::wait_until([&] { return dialog_open(app); })) << "Ctrl+P opened no dialog";
    cancel_dialog(app);
    // The first dialog must be gone before print() runs, or it would be taken for the second one.
    ASSERT_TRUE(engine::wait_until([&] { return !dialog_open(app); }));

    ASSERT_TRUE(window->eval("print()").ok());
    EXPECT_TRUE(engine::wait_until([&] { return dialog_open(app); })) << "print() opened no dialog";
    cancel_dialog(app);
    EXPECT_TRUE(engine::wait_until([&] { return !dialog_open(app); }));
  });
  EXPECT_EQ(code, 0);
}

// Written by the signal handlers on the main thread and polled by the test's thread, hence the
// atomics. `failed` is set before `done`, so it may be read once `done` is true.
struct Printed {
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
};

// Main thread: the page through GTK's "Print to File" printer into `pdf`.
void print_to_file(const fs::path& pdf, Printed* printed) {
  WebKitWebView* view = nullptr;
  find_view(engine::toplevel_titled(title), &view);
  if (view == nullptr) {
    printed->failed = true;
    printed->done = true;
    return;
  }
  // Printing goes on after this function returns, so the reference made here is kept until the
  // "finished" handler drops it.
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  // WebKit emits "finished" after "failed" too, so this handler only notes the failure and leaves
  // `done` and the unref to the other.
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError*, gpointer data) {
                     static_cast<Printed*>(data)->failed = true;
                   }),
                   printed);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer data) {
                     static_cast<Printed*>(data)->done = true;
                     g_object_unref(op);
                   }),
                   printed);
  webkit_print_operation_print(operation);
}

// Collects standard output, binary bytes included. An empty result can mean a failed popen() as
// well as no output.
std::string run_tool(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(EnginePrint, ThePrintedPdfHasThePagesTextOnEverySheetItNeedsAndNoTitleBar) {
  const char* world = std::getenv("WORLD_DIR");
  ASSERT_NE(world, nullptr) << "runs inside the test world";
  const fs::path pdf = fs::path(world) / "printed.pdf";
  engine::TestServer server;
  server.route("/page", engine::page(page_to_print));
  // Declared outside run_app() because the signal handlers hold a bare pointer to it, which has to
  // stay valid while the app runs.
  auto printed = std::make_shared<Printed>();
  const int code = engine::run_app(open_window, [&](fw::AppHandle app) {
    auto window = app.window("main");
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(window->navigate(server.url("/page")).ok());
    ASSERT_TRUE(engine::wait_until([&] { return page_ready(server); })) << "the page has its title bar";
    (void)app.post([&pdf, printed] { print_to_file(pdf, printed.get()); });
    ASSERT_TRUE(engine::wait_until([&] { return printed->done.load(); }, 30s));
    ASSERT_FALSE(printed->failed.load());
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(fs::exists(pdf));

  const std::string text = run_tool("pdftotext -layout '" + pdf.string() + "' -");
  EXPECT_NE(text.find("Holiday photos in the album"), std::string::npos) << text;
  EXPECT_NE(text.find("Last line of the page"), std::string::npos) << "the page is cut at the window's height";
  const std::string info = run_tool("pdfinfo '" + pdf.string() + "'");
  // The newline ends the number: it keeps a count such as 12 from matching as 1.
  EXPECT_EQ(info.find("Pages:          1\n"), std::string::npos) << info;

  // The bar would be a dark (or light grey) band over the top of the first
  // sheet: the top of the printed page is the page's own white instead.
  const std::string top = run_tool("pdftoppm -f 1 -l 1 -r 36 -gray -x 0 -y 0 -W 280 -H 60 '" + pdf.string() +
                                   "' | tail -c 16800");
  // At one grey byte per pixel the 280 by 60 crop is 16800 bytes, so the tail leaves out the image
  // header, whose bytes would count as dark pixels.
  ASSERT_FALSE(top.empty());
  long dark = 0;
  // White is 0xff, and a value below 0xe0 counts as dark. The type must be unsigned: as a signed
  // char 0xff would be -1 and count too.
  for (unsigned char pixel : top) dark += pixel < 0xe0;
  EXPECT_EQ(dark, 0) << "dark pixels at the top of the first sheet";
}

}  // namespace
