// The window's own first frame on the GTK runtime: the look it is given is
// what the window draws until its web view has the first page, and nothing of
// it stays over the page once that has loaded.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "tests/engine/drawn_window.h"
#include "tests/engine/engine_world.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* title = "first frame test";
constexpr fw::Rgba background{0x12, 0x34, 0x56, 255};
constexpr fw::Rgba text_colour{0xfe, 0xdc, 0xba, 255};

struct Drawn {
  bool found = false;
  double background_share = 0;  // of the window's pixels
  double page_share = 0;        // pixels of the page's own colour
  long text_pixels = 0;         // pixels of the text's own colour
  bool label_left = false;      // a label still inside the window
};

void find_label(GtkWidget* widget, gpointer found) {
  if (GTK_IS_LABEL(widget)) *static_cast<bool*>(found) = true;
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), find_label, found);
}

// Main thread: the window as GTK draws it, into an image of its own.
Drawn draw_window() {
  Drawn drawn;
  GtkWidget* window = engine::toplevel_titled(title);
  if (window == nullptr) return drawn;
  drawn.found = true;
  find_label(window, &drawn.label_left);
  long matching = 0;
  long painted = 0;
  const long pixels = engine::for_each_drawn_pixel(window, [&](std::uint32_t rgb) {
    if (rgb == 0x123456u) ++matching;
    if (rgb == 0xfedcbau) ++drawn.text_pixels;
    if (rgb == 0xcc0000u) ++painted;
  });
  drawn.background_share = pixels > 0 ? static_cast<double>(matching) / pixels : 0;
  drawn.page_share = pixels > 0 ? static_cast<double>(painted) / pixels : 0;
  return drawn;
}

// The test's window, titled for draw_window(), showing the test's look.
fw::WindowOptions window_with_look() {
  auto options = engine::window_options("main");
  options.title = title;
  options.first_frame = fw::FirstFrame{"Loading…", background, text_colour};
  return options;
}

Drawn look(fw::AppHandle app) {
  auto seen = std::make_shared<std::promise<Drawn>>();
  auto answer = seen->get_future();
  (void)app.post([seen] { seen->set_value(draw_window()); });
  return answer.wait_for(5s) == std::future_status::ready ? answer.get() : Drawn{};
}

TEST(EngineFirstFrame, TheWindowDrawsItsLookUntilThePageHasLoadedThenLeavesThePage) {
  engine::TestServer server;
  server.route("/page", engine::page("<body style='background: #c00'>The page</body>"));
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto window = app.create_window(window_with_look());
        if (!window) return std::move(window).take_error();
        return {};
      },
      [&](fw::AppHandle app) {
        // Nothing loaded yet: the window is its look, the text on the background.
        Drawn before;
        EXPECT_TRUE(engine::wait_until([&] { return (before = look(app)).found && before.background_share > 0.9; }))
            << "the background covers " << before.background_share << " of the window";
        EXPECT_GT(before.text_pixels, 0) << "the text is drawn";
        EXPECT_TRUE(before.label_left);

        auto window = app.window("main");
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(window->navigate(server.url("/page")).ok());
        Drawn after;
        EXPECT_TRUE(engine::wait_until([&] { return !(after = look(app)).label_left; }))
            << "the look is taken away once the page has loaded";
        EXPECT_EQ(after.background_share, 0.0);
        EXPECT_EQ(after.text_pixels, 0);
        // Not the view's empty white between the load's end and its first paint.
        EXPECT_GT(after.page_share, 0.9) << "the page is what the window draws once the look has gone";
      });
  EXPECT_EQ(code, 0);
}

// Navigations asked for before the engine exists (the set-up's own: the
// loading page, then the service once its cookies are in): the window goes
// from its look straight to the last one's page, never to an empty view.
TEST(EngineFirstFrame, NavigationsAskedBeforeTheEngineExistsEndOnTheLastPageWithoutAGap) {
  engine::TestServer server;
  server.route("/first", engine::page("<body style='background: #00c'>The first page</body>"));
  server.route("/page", engine::page("<body style='background: #c00'>The page</body>"));
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto window = app.create_window(window_with_look());
        if (!window) return std::move(window).take_error();
        // Still in the set-up: the engine comes once the window has drawn.
        (void)window.value().navigate(server.url("/first"));
        (void)window.value().navigate(server.url("/page"));
        // As a refresh right at the start would: the same address again.
        (void)window.value().navigate(server.url("/page"));
        return {};
      },
      [&](fw::AppHandle app) {
        Drawn seen;
        int gaps = 0;
        EXPECT_TRUE(engine::wait_until([&] {
          seen = look(app);
          if (seen.found && !seen.label_left && seen.page_share < 0.9) ++gaps;
          return seen.found && !seen.label_left && seen.page_share > 0.9;
        })) << "the last page never showed";
        EXPECT_EQ(gaps, 0) << "the look gave way to something other than the last page";
        EXPECT_FALSE(server.was_requested("/first")) << "a navigation replaced before it began was sent";
      });
  EXPECT_EQ(code, 0);
}

}  // namespace
