// How downloads of a real page are named, written and reported, with the
// program's own download handler: an existing file is never replaced or
// removed, whatever the engine does with a target that exists.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/engine_world.h"
#include "webhost/download_naming.h"
#include "webhost/page_handlers.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* photo_bytes = "\xff\xd8\xff\xe0 not really a photo \xff\xd9";
constexpr const char* users_own = "the user's own photo";

struct Finished {
  bool success = false;
  std::optional<fs::path> path;
};

struct FinishedLog {
  std::mutex mutex;
  std::vector<Finished> events;
  void add(const fw::DownloadEvent& event) {
    std::lock_guard lock(mutex);
    events.push_back({event.success, event.path});
  }
  std::vector<Finished> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::size_t size() { return copy().size(); }
};

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The page that offers the photo, and the photo itself.
void serve_photo(engine::TestServer& server) {
  server.route("/", engine::page("<p>photos</p>"));
  engine::Route photo = engine::page(photo_bytes, {{"Content-Disposition",
                                                    "attachment; filename=\"photo.jpg\""}});
  photo.content_type = "application/octet-stream";
  server.route("/photo", std::move(photo));
}

// Asks for the photo `count` times at once, each from a frame of its own.
std::string start_photo_downloads(int count) {
  return "for (let i = 0; i < " + std::to_string(count) +
         "; ++i) { const frame = document.createElement('iframe');"
         " frame.src = '/photo?' + i; document.body.append(frame); }";
}

struct World {
  engine::TestServer server;
  FinishedLog finished;
  fs::path folder;
  bool loaded = false;
  std::mutex mutex;
  // Main thread only: downloads named so far, and how many to name at once.
  int named = 0;
  int named_together = 1;
};

// Holds a named download back, running the event loop, until the other
// downloads started with it are named too: all of them are then named before
// the engine writes any, whatever order it would have taken.
void wait_for_the_others(World& world) {
  ++world.named;
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (world.named < world.named_together && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

// A window that loads the photo page and handles downloads with `handler`,
// logging each finished download; `prepare` fills the Downloads folder first.
std::function<fw::Status(fw::AppHandle&)> photo_window(
    World& world, const std::function<void(const fs::path& folder)>& prepare,
    std::function<fw::DownloadHandler(fw::AppHandle&)> make_handler) {
  return [&world, prepare, make_handler](fw::AppHandle& app) -> fw::Status {
    world.folder = webhost::downloads_folder(app.download_dir(), environment);
    fs::remove_all(world.folder);  // the private world's own folder, empty for each test
    fs::create_directories(world.folder);
    prepare(world.folder);
    auto options = engine::window_options("main");
    options.on_page_load = [&world](fw::AppHandle&, fw::Window&, const fw::PageLoadEvent& event) {
      std::lock_guard lock(world.mutex);
      if (event.phase == fw::PageLoadEvent::Phase::finished) world.loaded = true;
    };
    options.on_download = [&world, handler = make_handler(app)](fw::Window& window,
                                                                fw::DownloadEvent& event) {
      const bool allowed = handler(window, event);
      if (event.kind == fw::DownloadEvent::Kind::finished) world.finished.add(event);
      if (event.kind == fw::DownloadEvent::Kind::requested) wait_for_the_others(world);
      return allowed;
    };
    auto window = app.create_window(std::move(options));
    if (!window) return std::move(window).take_error();
    return window.value().navigate(world.server.url("/"));
  };
}

fw::DownloadHandler programs_handler(fw::AppHandle& app) {
  return webhost::download_handler(app, "Lumenbox");
}

void start_downloads(World& world, fw::AppHandle app, int count) {
  ASSERT_TRUE(engine::wait_until([&] {
    std::lock_guard lock(world.mutex);
    return world.loaded;
  }));
  auto window = app.window("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->eval(start_photo_downloads(count)));
  ASSERT_TRUE(engine::wait_until([&] { return world.finished.size() >= static_cast<std::size_t>(count); }))
      << "finished downloads: " << world.finished.size();
}

// Loads the page afresh, so the engine is done with the cancelled downloads'
// frames before the window closes.
void settle(World& world, fw::AppHandle app) {
  {
    std::lock_guard lock(world.mutex);
    world.loaded = false;
  }
  auto window = app.window("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->navigate(world.server.url("/")));
  EXPECT_TRUE(engine::wait_until([&] {
    std::lock_guard lock(world.mutex);
    return world.loaded;
  }));
}

std::size_t entries_in(const fs::path& folder) {
  std::size_t count = 0;
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++count;
  return count;
}

TEST(EngineDownloads, TwoDownloadsOfOneNameLandUnderDistinctFreeNames) {
  World world;
  world.named_together = 2;
  serve_photo(world.server);
  const int code = engine::run_app(
      photo_window(world, [](const fs::path& folder) { std::ofstream(folder / "photo.jpg") << users_own; },
                   programs_handler),
      [&](fw::AppHandle app) {
        start_downloads(world, app, 2);
        const std::vector<Finished> finished = world.finished.copy();
        ASSERT_EQ(finished.size(), 2u);
        std::vector<fs::path> paths;
        for (const Finished& event : finished) {
          EXPECT_TRUE(event.success);
          ASSERT_TRUE(event.path);
          paths.push_back(*event.path);
        }
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<fs::path>{world.folder / "photo (1).jpg",
                                                world.folder / "photo (2).jpg"}));
        for (const fs::path& path : paths) EXPECT_EQ(content_of(path), photo_bytes) << path;
        EXPECT_EQ(content_of(world.folder / "photo.jpg"), users_own);
        EXPECT_EQ(entries_in(world.folder), 3u);
      });
  EXPECT_EQ(code, 0);
}

TEST(EngineDownloads, WhenEveryNameIsTakenTheDownloadFailsAndTouchesNothing) {
  World world;
  serve_photo(world.server);
  const int code = engine::run_app(
      photo_window(world,
                   [](const fs::path& folder) {
                     std::ofstream(folder / "photo.jpg") << users_own;
                     for (int n = 1; n <= webhost::max_download_number; ++n)
                       std::ofstream(folder / ("photo (" + std::to_string(n) + ").jpg"));
                   },
                   programs_handler),
      [&](fw::AppHandle app) {
        start_downloads(world, app, 1);
        const std::vector<Finished> finished = world.finished.copy();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_FALSE(finished[0].success);
        EXPECT_EQ(finished[0].path, world.folder / "photo.jpg");
        EXPECT_EQ(content_of(world.folder / "photo.jpg"), users_own);
        EXPECT_EQ(entries_in(world.folder), static_cast<std::size_t>(webhost::max_download_number) + 1);
        settle(world, app);
      });
  EXPECT_EQ(code, 0);
}

// A handler that names an existing file without having reserved it: the
// engine is never given that file.
TEST(EngineDownloads, AnExistingUnreservedDestinationFailsTheDownloadAndIsKept) {
  World world;
  serve_photo(world.server);
  const int code = engine::run_app(
      photo_window(world, [](const fs::path& folder) { std::ofstream(folder / "photo.jpg") << users_own; },
                   [&world](fw::AppHandle&) -> fw::DownloadHandler {
                     return [&world](fw::Window&, fw::DownloadEvent& event) {
                       if (event.kind == fw::DownloadEvent::Kind::requested)
                         event.destination = world.folder / "photo.jpg";
                       return true;
                     };
                   }),
      [&](fw::AppHandle app) {
        start_downloads(world, app, 1);
        const std::vector<Finished> finished = world.finished.copy();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_FALSE(finished[0].success);
        EXPECT_EQ(finished[0].path, world.folder / "photo.jpg");
        EXPECT_EQ(content_of(world.folder / "photo.jpg"), users_own);
        EXPECT_EQ(entries_in(world.folder), 1u);
        settle(world, app);
      });
  EXPECT_EQ(code, 0);
}

}  // namespace
