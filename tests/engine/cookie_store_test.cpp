// The engine keeps the cookies it is given in memory only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

TEST(EngineCookieStore, CookiesSetByAPageNeverReachTheDisk) {
  const std::string secret = "sign-in-token-7f3a9c";
  engine::TestServer server;
  server.route("/", engine::page("signed in", {{"Set-Cookie", "X-APPLE-WEBAUTH-TOKEN=" + secret +
                                                           "; Max-Age=86400; Path=/"}}));
  std::string dir_template = (fs::temp_directory_path() / "engine-cookies.XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  const fs::path data_dir = dir_template;

  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto options = engine::window_options("main");
        options.data_dir = data_dir;
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        return window.value().navigate(server.url("/"));
      },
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
  EXPECT_EQ(files_containing(data_dir, secret), std::vector<fs::path>{});
  std::error_code ignored;
  fs::remove_all(data_dir, ignored);
}

}  // namespace
