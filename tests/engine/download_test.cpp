// How downloads of a real page are named, written and reported, with the
// program's own download handler: an existing file is never replaced or
// removed, whatever the engine does with a target that exists; and how a
// long one shows its progress, is cancelled, and ends with the program.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/notification.h"
#include "tests/engine/engine_world.h"
#include "tests/unit/framework/notification_server_process.h"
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

// The names in a folder, for a failure's message.
std::string names_in(const fs::path& folder) {
  std::string names;
  for (const auto& entry : fs::directory_iterator(folder)) names += entry.path().filename().string() + " ";
  return names;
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

// --- Long downloads: progress, Cancel, and quitting while one runs ---------
//
// A server that sends a large file slowly, the program's own download
// handler and notification service, the test notification server on the
// world's bus (it can press a notification's action as the user would) and
// a listener for the dock's LauncherEntry signal.

namespace long_downloads {

using nlohmann::json;

constexpr std::size_t big_size = 3 * 1024 * 1024;
constexpr std::size_t chunk_size = 48 * 1024;
constexpr guint chunk_interval_ms = 40;  // about 1.2 MB/s: a few seconds in all

// How the server sends big.bin.
enum class Sending { with_length, without_length, broken_halfway };

// One response in progress: a chunk every interval until the whole file is out.
struct SlowResponse {
  SoupServerMessage* message = nullptr;
  std::size_t sent = 0;
  guint timer = 0;
  bool break_halfway = false;
};

gboolean send_chunk(gpointer data) {
  auto* response = static_cast<SlowResponse*>(data);
  if (response->break_halfway && response->sent >= big_size / 2) {
    // The connection drops, as a server that goes away does.
    response->timer = 0;
    GIOStream* connection = soup_server_message_steal_connection(response->message);
    g_io_stream_close(connection, nullptr, nullptr);
    g_object_unref(connection);
    return G_SOURCE_REMOVE;
  }
  const std::size_t size = std::min(chunk_size, big_size - response->sent);
  std::string chunk(size, '\0');
  for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<char>((response->sent + i) % 251);
  SoupMessageBody* body = soup_server_message_get_response_body(response->message);
  soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(), chunk.size());
  response->sent += size;
  if (response->sent >= big_size) {
    soup_message_body_complete(body);
    response->timer = 0;
  }
  soup_server_message_unpause(response->message);
  return response->sent >= big_size ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// The bytes the server sends, to compare the saved file with.
std::string big_file_bytes() {
  std::string bytes(big_size, '\0');
  for (std::size_t i = 0; i < big_size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Serves "/" (a page) and "/big" (big.bin, slowly), with or without a length.
class SlowServer {
 public:
  explicit SlowServer(Sending sending) : sending_(sending) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, serve, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << "slow server: " << (error ? error->message : "cannot listen");
      g_clear_error(&error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~SlowServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  SlowServer(const SlowServer&) = delete;
  SlowServer& operator=(const SlowServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<SlowServer*>(data);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
    if (std::string(path) != "/big") {
      const std::string page = "<p>photos</p>";
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page.data(), page.size());
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_message_headers_set_content_type(out, "application/octet-stream", nullptr);
    soup_message_headers_append(out, "Content-Disposition", "attachment; filename=\"big.bin\"");
    if (self->sending_ == Sending::without_length)
      soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
    else
      soup_message_headers_set_content_length(out, big_size);
    auto* response = new SlowResponse{message, 0, 0, self->sending_ == Sending::broken_halfway};
    response->timer = g_timeout_add(chunk_interval_ms, send_chunk, response);
    // A client that goes away ends the response early.
    g_signal_connect_swapped(message, "finished", G_CALLBACK(+[](SlowResponse* response) {
                               if (response->timer) g_source_remove(response->timer);
                               delete response;
                             }),
                             response);
    soup_server_message_pause(message);
  }

  Sending sending_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

// The dock's LauncherEntry Update signals, heard on a connection of our own.
class DockListener {
 public:
  struct Update {
    std::string uri;
    double progress = -1;
    bool visible = false;
  };
  DockListener() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    g_free(address);
    if (!bus_) {
      ADD_FAILURE() << "dock listener: " << (error ? error->message : "no bus");
      g_clear_error(&error);
      return;
    }
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_update, this, nullptr);
  }
  ~DockListener() {
    if (!bus_) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  DockListener(const DockListener&) = delete;
  DockListener& operator=(const DockListener&) = delete;

  std::vector<Update> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }

 private:
  static void on_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<DockListener*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
    Update update;
    const gchar* uri = nullptr;
    GVariant* properties = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
    update.uri = uri;
    g_variant_lookup(properties, "progress", "d", &update.progress);
    gboolean visible = FALSE;
    g_variant_lookup(properties, "progress-visible", "b", &visible);
    update.visible = visible;
    g_variant_unref(properties);
    std::lock_guard lock(self->mutex_);
    self->updates_.push_back(update);
  }

  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::mutex mutex_;
  std::vector<Update> updates_;
};

// What the handler saw of the download.
struct Seen {
  std::vector<fw::DownloadEvent> progress;
  std::optional<fw::DownloadEvent> finished;
};

// The world's folder (world.sh removes it), for what the tests write.
fs::path world_dir() { return std::getenv("WORLD_DIR") ? std::getenv("WORLD_DIR") : "/nonexistent"; }

class LongDownloadRun : public ::testing::Test {
 protected:

  // Runs the program's download handler on a page of `server` and starts
  // big.bin; `scenario` runs once the download has begun.
  int run(SlowServer& server, const std::function<void(fw::AppHandle)>& scenario) {
    return engine::run_app(
        [&](fw::AppHandle& app) -> fw::Status {
          folder = webhost::downloads_folder(app.download_dir(), environment);
          fs::remove_all(folder);
          fs::create_directories(folder);
          auto options = engine::window_options("main");
          options.on_page_load = [this](fw::AppHandle&, fw::Window&, const fw::PageLoadEvent& event) {
            std::lock_guard lock(mutex);
            if (event.phase == fw::PageLoadEvent::Phase::finished) loaded = true;
          };
          options.on_download = [this, handler = webhost::download_handler(app, "Lumenbox")](
                                    fw::Window& window, fw::DownloadEvent& event) {
            const bool allowed = handler(window, event);
            std::lock_guard lock(mutex);
            if (event.kind == fw::DownloadEvent::Kind::progress) seen.progress.push_back(event);
            if (event.kind == fw::DownloadEvent::Kind::finished) seen.finished = event;
            return allowed;
          };
          auto window = app.create_window(std::move(options));
          if (!window) return std::move(window).take_error();
          return window.value().navigate(server.url("/"));
        },
        [&](fw::AppHandle app) {
          ASSERT_TRUE(engine::wait_until([&] {
            std::lock_guard lock(mutex);
            return loaded;
          }));
          auto window = app.window("main");
          ASSERT_TRUE(window);
          ASSERT_TRUE(window->eval("const frame = document.createElement('iframe');"
                                   " frame.src = '/big'; document.body.append(frame);"));
          scenario(app);
        },
        std::chrono::seconds(90), {fw::notification_plugin()});
  }

  Seen copy_seen() {
    std::lock_guard lock(mutex);
    return seen;
  }
  bool finished() { return copy_seen().finished.has_value(); }

  DockListener dock;
  fs::path folder;
  std::mutex mutex;
  bool loaded = false;
  Seen seen;
};

// With the test notification server, which records every call.
class LongDownload : public LongDownloadRun {
 protected:
  // The server's Notify calls for the download: its progress, then the outcome.
  std::vector<json> notes() { return test_notifications::calls(notify_log, "Notify"); }
  std::vector<json> progress_notes() {
    std::vector<json> found;
    for (auto& note : notes())
      if (note["summary"] == "Downloading big.bin") found.push_back(note);
    return found;
  }

  // Runs the download of `server` to its end and the outcome's notification;
  // what the handler saw, with the whole file checked in Downloads.
  Seen download_whole(SlowServer& server) {
    const int code = run(server, [&](fw::AppHandle) {
      ASSERT_TRUE(engine::wait_until([&] { return finished(); }, std::chrono::seconds(60)));
      ASSERT_TRUE(engine::wait_until([&] { return notes().size() >= progress_notes().size() + 1; }));
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(content_of(folder / "big.bin"), big_file_bytes());
    return copy_seen();
  }

  fs::path notify_log = world_dir() / "long-download-notifications.jsonl";
  test_notifications::ServerProcess notifications{notify_log, false};
};

constexpr const char* dock_uri = "application://org.example.EngineTest.desktop";

TEST_F(LongDownload, WithALengthTheNotificationAndTheDockShowProgressRisingThenTheOutcomeInItsPlace) {
  SlowServer server(Sending::with_length);
  const Seen seen = download_whole(server);
  ASSERT_TRUE(seen.finished);
  EXPECT_TRUE(seen.finished->success);
  EXPECT_EQ(entries_in(folder), 1u) << "nothing but the file";

  // The engine's own figures, rising, with the length the server sent.
  ASSERT_GE(seen.progress.size(), 3u);
  for (std::size_t i = 1; i < seen.progress.size(); ++i)
    EXPECT_GT(seen.progress[i].received_bytes, seen.progress[i - 1].received_bytes);
  for (const auto& event : seen.progress) EXPECT_EQ(event.total_bytes, big_size);

  // One notification, shown first, then replaced in place; its bar rises.
  const auto all = notes();
  const auto progress = progress_notes();
  ASSERT_GE(progress.size(), 3u);
  const unsigned id = progress[0]["id"];
  EXPECT_EQ(progress[0]["replaces_id"], 0);
  int last_value = -1;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(progress[i]["replaces_id"], id);
    }
    EXPECT_EQ(progress[i]["actions"], json::array({"cancel", "Cancel"}));
    const std::string body = progress[i]["body"];
    EXPECT_NE(body.find(" of 3.1 MB"), std::string::npos) << body;
    ASSERT_TRUE(progress[i].contains("value")) << progress[i];
    const int value = progress[i]["value"];
    EXPECT_GE(value, last_value);
    EXPECT_LT(value, 100);
    last_value = value;
  }
  EXPECT_GT(last_value, progress[0]["value"].get<int>()) << "the bar did not move";
  EXPECT_NE(progress.back()["body"].get<std::string>().find(" left"), std::string::npos)
      << "no time left: " << progress.back()["body"];

  const json& outcome = all.back();
  EXPECT_EQ(outcome["replaces_id"], id);
  EXPECT_EQ(outcome["summary"], "Lumenbox download complete");
  EXPECT_EQ(outcome["body"], "big.bin saved to Downloads");
  EXPECT_EQ(outcome["actions"], json::array({"show-in-folder", "Show in Folder"}));
  EXPECT_EQ(all.size(), progress.size() + 1) << "one notification, updated in place";

  // The dock: the program's entry, its bar rising while visible, then gone.
  ASSERT_TRUE(engine::wait_until([&] {
    const auto updates = dock.updates();
    return !updates.empty() && !updates.back().visible;
  }));
  const auto updates = dock.updates();
  ASSERT_GE(updates.size(), 3u);
  double last = -1;
  for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
    EXPECT_EQ(updates[i].uri, dock_uri);
    EXPECT_TRUE(updates[i].visible);
    EXPECT_GE(updates[i].progress, last);
    last = updates[i].progress;
  }
  EXPECT_GT(last, updates[0].progress);
  EXPECT_EQ(updates.back().uri, dock_uri);
}

TEST_F(LongDownload, WithoutALengthTheReceivedBytesGrowAndNoShareIsClaimed) {
  SlowServer server(Sending::without_length);
  const Seen seen = download_whole(server);
  ASSERT_TRUE(seen.finished);
  EXPECT_TRUE(seen.finished->success);

  ASSERT_GE(seen.progress.size(), 3u);
  for (std::size_t i = 1; i < seen.progress.size(); ++i)
    EXPECT_GT(seen.progress[i].received_bytes, seen.progress[i - 1].received_bytes);
  for (const auto& event : seen.progress) EXPECT_FALSE(event.total_bytes);

  const auto progress = progress_notes();
  ASSERT_GE(progress.size(), 3u);
  std::set<std::string> bodies;
  for (const auto& note : progress) {
    const std::string body = note["body"];
    EXPECT_EQ(body.find(" of "), std::string::npos) << "a total nobody sent: " << body;
    EXPECT_FALSE(note.contains("value")) << note;
    bodies.insert(body);
  }
  EXPECT_GE(bodies.size(), 3u) << "the received size did not grow";
  EXPECT_NE(progress.back()["body"].get<std::string>().find("/s"), std::string::npos)
      << "no speed: " << progress.back()["body"];
  EXPECT_EQ(notes().back()["summary"], "Lumenbox download complete");
  // No share of an unknown whole on the dock.
  for (const auto& update : dock.updates()) EXPECT_FALSE(update.visible);
}

TEST_F(LongDownload, CancelStopsItSaysSoAndLeavesNothingInDownloads) {
  SlowServer server(Sending::with_length);
  const int code = run(server, [&](fw::AppHandle) {
    ASSERT_TRUE(engine::wait_until([&] { return !progress_notes().empty(); }));
    const unsigned id = progress_notes()[0]["id"];
    test_notifications::invoke_action(id, "cancel");
    ASSERT_TRUE(engine::wait_until([&] { return finished(); }));
    ASSERT_TRUE(engine::wait_until([&] { return notes().back()["summary"] != "Downloading big.bin"; }));
  });
  EXPECT_EQ(code, 0);
  const Seen seen = copy_seen();
  ASSERT_TRUE(seen.finished);
  EXPECT_FALSE(seen.finished->success);
  EXPECT_TRUE(seen.finished->cancelled);
  EXPECT_LT(seen.finished->received_bytes, big_size) << "it ran to the end";
  const json outcome = notes().back();
  EXPECT_EQ(outcome["replaces_id"], progress_notes()[0]["id"]);
  EXPECT_EQ(outcome["summary"], "Lumenbox download cancelled");
  EXPECT_EQ(outcome["body"], "big.bin was not saved");
  EXPECT_EQ(outcome["actions"], json::array());
  EXPECT_EQ(entries_in(folder), 0u) << "a partial file or a reserved name was left: " << names_in(folder);
}

TEST_F(LongDownload, ADroppedConnectionSaysWhyAndLeavesNothingInDownloads) {
  SlowServer server(Sending::broken_halfway);
  const int code = run(server, [&](fw::AppHandle) {
    ASSERT_TRUE(engine::wait_until([&] { return finished(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(engine::wait_until([&] { return notes().back()["summary"] != "Downloading big.bin"; }));
  });
  EXPECT_EQ(code, 0);
  const Seen seen = copy_seen();
  ASSERT_TRUE(seen.finished);
  EXPECT_FALSE(seen.finished->success);
  EXPECT_FALSE(seen.finished->cancelled);
  EXPECT_FALSE(seen.finished->error.empty()) << "no reason";
  const json outcome = notes().back();
  EXPECT_EQ(outcome["summary"], "Lumenbox download failed");
  EXPECT_EQ(outcome["body"], "Could not download big.bin\n" + seen.finished->error);
  if (!progress_notes().empty()) {
    EXPECT_EQ(outcome["replaces_id"], progress_notes()[0]["id"]);
  }
  EXPECT_EQ(entries_in(folder), 0u) << "a partial file or a reserved name was left: " << names_in(folder);
}

TEST_F(LongDownload, QuittingWhileItRunsAsksNothingAndLeavesNoPartialFile) {
  SlowServer server(Sending::with_length);
  const int code = run(server, [&](fw::AppHandle) {
    // Some of it written, then the program ends.
    ASSERT_TRUE(engine::wait_until([&] {
      const Seen seen = copy_seen();
      return !seen.progress.empty() && seen.progress.back().received_bytes > 2 * chunk_size;
    }));
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(copy_seen().finished) << "nothing is announced on the way out";
  EXPECT_EQ(entries_in(folder), 0u) << "a partial file or a reserved name was left: " << names_in(folder);
}

// An update's restart replaces the process while the download runs: no
// destructor runs and the loop never ends, yet nothing half-written stays
// (the engine's network process drops its downloads, files and all, once
// the program it served is gone). The program runs in a child of the test,
// which the restart turns into /bin/true; the test then looks at the
// Downloads folder.
TEST(LongDownloadRestart, ARestartWhileItRunsLeavesNoPartialFile) {
  const fs::path folder_note = world_dir() / "restart-downloads-folder";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SlowServer server(Sending::with_length);
    std::atomic<bool> loaded{false};
    std::atomic<bool> written{false};
    const int code = engine::run_app(
        [&](fw::AppHandle& app) -> fw::Status {
          const fs::path folder = webhost::downloads_folder(app.download_dir(), environment);
          fs::create_directories(folder);
          std::ofstream(folder_note) << folder.string();
          auto options = engine::window_options("main");
          options.on_page_load = [&](fw::AppHandle&, fw::Window&, const fw::PageLoadEvent& event) {
            if (event.phase == fw::PageLoadEvent::Phase::finished) loaded = true;
          };
          options.on_download = [&, handler = webhost::download_handler(app, "Lumenbox")](
                                    fw::Window& window, fw::DownloadEvent& event) {
            if (event.kind == fw::DownloadEvent::Kind::progress && event.received_bytes > 2 * chunk_size)
              written = true;
            return handler(window, event);
          };
          auto window = app.create_window(std::move(options));
          if (!window) return std::move(window).take_error();
          return window.value().navigate(server.url("/"));
        },
        [&](fw::AppHandle app) {
          if (!engine::wait_until([&] { return loaded.load(); })) return;
          auto window = app.window("main");
          if (!window || !window->eval("const frame = document.createElement('iframe');"
                                       " frame.src = '/big'; document.body.append(frame);"))
            return;
          if (!engine::wait_until([&] { return written.load(); })) return;
          // Something half-written is there to be left behind.
          if (entries_in(fs::path(content_of(folder_note))) == 0) _exit(5);
          app.restart("/bin/true");  // from a worker thread, as the updater does
        });
    _exit(code == 0 ? 3 : 4);  // the restart did not happen
  }
  int status = 0;
  ASSERT_TRUE(engine::wait_until([&] { return waitpid(child, &status, WNOHANG) == child; },
                                 std::chrono::seconds(60)))
      << "the program did not restart";
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "3: the download did not get going; 4: the program failed; 5: nothing was written";
  const fs::path folder = content_of(folder_note);
  ASSERT_FALSE(folder.empty());
  // The network process clears up once it finds the program gone, which it
  // may do a moment after the restart ended.
  EXPECT_TRUE(engine::wait_until([&] { return entries_in(folder) == 0; }, std::chrono::seconds(10)))
      << "a partial file or a reserved name was left: " << names_in(folder);
}

// With Debian's dunst as the notification daemon: what it took, as its own
// history tells.
class DunstLongDownload : public LongDownloadRun {
 protected:
  DunstLongDownload() {
    gchar* argv[] = {const_cast<gchar*>("dunst"), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &dunst_, &error)) {
      ADD_FAILURE() << "cannot start dunst: " << error->message;
      g_clear_error(&error);
      return;
    }
    EXPECT_TRUE(engine::wait_until([] { return tool("gdbus call --session --dest org.freedesktop.Notifications"
                                                    " --object-path /org/freedesktop/Notifications --method"
                                                    " org.freedesktop.Notifications.GetServerInformation")
                                          .has_value(); }))
        << "dunst did not take the bus name";
  }
  ~DunstLongDownload() override {
    if (dunst_ > 0) {
      kill(dunst_, SIGTERM);
      waitpid(dunst_, nullptr, 0);
    }
  }

  // Standard output of a command that succeeded.
  static std::optional<std::string> tool(const std::string& command) {
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr)) return std::nullopt;
    std::string text = out ? out : "";
    g_free(out);
    if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
    return text;
  }

  // Closes what is on screen, which moves it into the history, and reads
  // the history, the newest first.
  static json history() {
    (void)tool("dunstctl close-all");
    const auto text = tool("dunstctl history");
    auto parsed = json::parse(text.value_or(""), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("data") || parsed["data"].empty()) return json::array();
    return parsed["data"][0];
  }

  GPid dunst_ = 0;
};

TEST_F(DunstLongDownload, ARealDaemonTakesTheProgressInPlaceAndTheOutcomeAfterIt) {
  SlowServer server(Sending::with_length);
  json mid;
  json end;
  const int code = run(server, [&](fw::AppHandle) {
    ASSERT_TRUE(engine::wait_until([&] { return copy_seen().progress.size() >= 3; }));
    // A few updates have gone to the daemon by now: all in one notification.
    ASSERT_TRUE(engine::wait_until([&] { return !(mid = history()).empty(); }));
    ASSERT_TRUE(engine::wait_until([&] { return finished(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(engine::wait_until([&] {
      end = history();
      return !end.empty() && end[0]["summary"]["data"] != "Downloading big.bin";
    }));
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(mid.size(), 1u) << "one notification, updated in place: " << mid.dump();
  EXPECT_EQ(mid[0]["summary"]["data"], "Downloading big.bin");
  EXPECT_NE(mid[0]["body"]["data"].get<std::string>().find(" of 3.1 MB"), std::string::npos) << mid.dump();
  const int value = mid[0]["progress"]["data"];
  EXPECT_GE(value, 0) << "the daemon took no bar";
  EXPECT_LT(value, 100);
  // The progress closed above, then the outcome in place of what followed it.
  ASSERT_EQ(end.size(), 2u) << end.dump();
  EXPECT_EQ(end[0]["summary"]["data"], "Lumenbox download complete");
  EXPECT_EQ(end[0]["body"]["data"], "big.bin saved to Downloads");
}

}  // namespace long_downloads
