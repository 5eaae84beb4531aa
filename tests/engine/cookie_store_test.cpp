// The engine keeps the cookies it is given in memory only, and reports
// each change of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/engine/engine_world.h"

namespace {

namespace fs = std::filesystem;

// Every file under `folder` whose bytes contain `text`.
std::vector<fs::path> files_containing(const fs::path& folder, const std::string& text) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str().find(text) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

// A private folder for the browser's data, removed at the end.
struct DataDir {
  DataDir() {
    std::string name = (fs::temp_directory_path() / "engine-cookies.XXXXXX").string();
    if (mkdtemp(name.data())) path = name;
  }
  ~DataDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;
  fs::path path;
};

// The program's kind of window: its data in `data_dir`, its cookies in
// memory; it loads `url` when one is given.
fw::Status open_main_window(fw::AppHandle& app, const fs::path& data_dir, const std::string& url) {
  auto options = engine::window_options("main");
  options.data_dir = data_dir;
  auto window = app.create_window(std::move(options));
  if (!window) return std::move(window).take_error();
  if (url.empty()) return {};
  return window.value().navigate(url);
}

TEST(EngineCookieStore, CookiesSetByAPageNeverReachTheDisk) {
  const std::string secret = "sign-in-token-7f3a9c";
  engine::TestServer server;
  server.route("/", engine::page("signed in", {{"Set-Cookie", "X-APPLE-WEBAUTH-TOKEN=" + secret +
                                                           "; Max-Age=86400; Path=/"}}));
  const DataDir data;
  ASSERT_FALSE(data.path.empty());

  const int code = engine::run_app(
      [&](fw::AppHandle& app) { return open_main_window(app, data.path, server.url("/")); },
      [&](fw::AppHandle app) {
        auto window = app.window("main");
        ASSERT_TRUE(window);
        ASSERT_TRUE(engine::wait_until([&] {
          auto cookies = window->cookies();
          if (!cookies) return false;
          for (const auto& cookie : cookies.value())
            if (cookie.value == secret) return true;
          return false;
        })) << "the engine never took the cookie";
        // Give the engine's stores time to write what they would write.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        (void)window->destroy();
        std::this_thread::sleep_for(std::chrono::seconds(1));
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(files_containing(data.path, secret), std::vector<fs::path>{});
}

TEST(EngineCookieStore, ReportsAChangeOnlyWhenAResponseChangesTheStore) {
  engine::TestServer server;
  server.route("/plain", engine::page("nothing set"));
  server.route("/set", engine::page("set", {{"Set-Cookie", "dslang=GB-EN; Max-Age=86400; Path=/"}}));
  const DataDir data;
  ASSERT_FALSE(data.path.empty());

  const int code = engine::run_app(
      [&](fw::AppHandle& app) { return open_main_window(app, data.path, ""); },
      [&](fw::AppHandle app) {
        auto window = app.window("main");
        ASSERT_TRUE(window);
        // A page counts as loaded a moment after the server answered for it.
        auto load = [&](const std::string& path) {
          ASSERT_TRUE(window->navigate(server.url(path)));
          ASSERT_TRUE(engine::wait_until([&] { return server.was_requested(path); }));
          std::this_thread::sleep_for(std::chrono::seconds(1));
        };
        load("/plain");
        const auto before = window->cookie_changes();
        load("/plain");
        EXPECT_EQ(window->cookie_changes(), before) << "a page without cookies";

        ASSERT_TRUE(window->navigate(server.url("/set")));
        EXPECT_TRUE(engine::wait_until([&] { return window->cookie_changes() > before; }))
            << "Set-Cookie was not reported";
        auto cookies = window->cookies();
        ASSERT_TRUE(cookies) << cookies.error();
        ASSERT_EQ(cookies.value().size(), 1u);
        EXPECT_EQ(cookies.value()[0].value, "GB-EN");
      });
  EXPECT_EQ(code, 0);
}

}  // namespace
