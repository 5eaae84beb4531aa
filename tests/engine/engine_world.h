#pragma once
// The framework's GTK runtime with the real browser engine, inside the
// private desktop of tests/desktop/world.sh, talking to a small local HTTP
// server. A scenario runs on a thread of its own and uses the framework as
// the program's workers do; the main thread runs the event loop.
#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"

namespace engine {

struct Route {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

inline Route page(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Route route;
  route.body = std::move(body);
  route.headers = std::move(headers);
  return route;
}

// An HTTP server on 127.0.0.1 run by the main loop. Paths without a route get 404.
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string url(const std::string& path) const;  // path starts with "/"
  void route(const std::string& path, Route route);
  // Paths asked for so far, in order, each with its Sec-Fetch-Dest.
  std::vector<std::pair<std::string, std::string>> requests() const;
  bool was_requested(const std::string& path) const;
  // A header of the latest request for `path`; empty when none came.
  std::string header_of(const std::string& path, const std::string& name) const;
  std::string cookie_header(const std::string& path) const { return header_of(path, "Cookie"); }
  // The body of the latest request for `path`; empty when none came.
  std::string body_of(const std::string& path) const;

 private:
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                    gpointer self);
  SoupServer* server_ = nullptr;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::pair<std::string, std::string>> requests_;
  // The latest request's headers by path, each name in lower case.
  std::map<std::string, std::map<std::string, std::string>> headers_;
  std::map<std::string, std::string> bodies_;  // the latest request's body by path
};

// Polls `condition` until it holds or `limit` passes; true when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs the application with the GTK runtime. `setup` runs on the main thread
// once the loop is ready (create windows there); then `scenario` runs on its
// own thread. The run ends when the scenario returns, or fails when `limit`
// passes first. Returns the exit code (0 when the scenario finished).
// `plugins` are registered first (the program's notification service, say).
int run_app(const std::function<fw::Status(fw::AppHandle&)>& setup,
            const std::function<void(fw::AppHandle)>& scenario,
            std::chrono::seconds limit = std::chrono::seconds(60), std::vector<fw::Plugin> plugins = {});

// Options for a test window that loads nothing by itself.
fw::WindowOptions window_options(const std::string& label);

}  // namespace engine
