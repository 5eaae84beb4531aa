/*
 * Serves prepared answers over local HTTP and runs an application whose main loop both answers
 * those requests and drives the windows, while a scenario runs on a thread of its own. serve()
 * records each request under the same mutex that the query methods take, so the scenario can ask
 * what has arrived while the loop goes on. run_app() ends the loop from the scenario's thread or
 * from a watchdog thread, then waits until both have let go of their application handles.
 */
#include "tests/engine/engine_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "framework/gtk/gtk_runtime.h"

namespace engine {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

}  // namespace

using namespace std::chrono_literals;

TestServer::TestServer() {
  server_ = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server_, nullptr, serve, this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system pick a free port, so url() depends on the number read back below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    ADD_FAILURE() << "test server: " << (error ? error->message : "cannot listen");
    if (error) g_error_free(error);
    return;
  }
  GSList* uris = soup_server_get_uris(server_);
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TestServer::~TestServer() {
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::vector<std::pair<std::string, std::string>> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestServer::was_requested(const std::string& path) const {
  // requests() returns a copy, so the mutex is already free again during the search.
  for (const auto& [requested, dest] : requests())
    if (requested == path) return true;
  return false;
}

std::string TestServer::header_of(const std::string& path, const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto request = headers_.find(path);
  if (request == headers_.end()) return {};
  auto header = request->second.find(lower(name));
  return header == request->second.end() ? std::string() : header->second;
}

std::string TestServer::body_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto request = bodies_.find(path);
  return request == bodies_.end() ? std::string() : request->second;
}

void TestServer::serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       gpointer data) {
  auto* self = static_cast<TestServer*>(data);
  SoupMessageHeaders* in = soup_server_message_get_request_headers(message);
  const char* dest = soup_message_headers_get_one(in, "Sec-Fetch-Dest");
  std::map<std::string, std::string> headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, in);
  const char* name = nullptr;
  const char* value = nullptr;
  // A header that is sent twice keeps its last value here.
  while (soup_message_headers_iter_next(&iter, &name, &value))
    headers[lower(name)] = value;
  std::string body;
  if (GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(message))) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty body can come as a null pointer, and then `body` stays empty.
    if (data) body.assign(data, size);
    g_bytes_unref(bytes);
  }
  Route route;
  bool found = false;
  {
    // The request is recorded before its route is looked up, so a path that gets 404 is listed
    // too. The route is copied out, so the answer can be built without the lock.
    std::lock_guard lock(self->mutex_);
    self->requests_.emplace_back(path, dest ? dest : "");
    self->headers_[path] = std::move(headers);
    self->bodies_[path] = std::move(body);
    auto it = self->routes_.find(path);
    if (it != self->routes_.end()) {
      route = it->second;
      found = true;
    }
  }
  if (!found) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : route.headers)
    soup_message_headers_append(out, name.c_str(), value.c_str());
  soup_server_message_set_status(message, static_cast<guint>(route.status), nullptr);
  // The body has to be copied, because `route` is gone when this function returns and libsoup
  // sends the answer later.
  soup_server_message_set_response(message, route.content_type.c_str(), SOUP_MEMORY_COPY,
                                   route.body.data(), route.body.size());
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look, so that a condition which came true during the final sleep still counts. With a
  // limit of zero this is the only check.
  return condition();
}

int run_app(const std::function<fw::Status(fw::AppHandle&)>& setup,
            const std::function<void(fw::AppHandle)>& scenario, std::chrono::seconds limit,
            std::vector<fw::Plugin> plugins) {
  fw::AppContext context;
  context.product_name = "EngineTest";
  context.identifier = "org.example.EngineTest";
  context.package.name = "engine-test";
  fw::Builder builder;
  for (auto& plugin : plugins) builder.plugin(std::move(plugin));
  // These flags are shared pointers because the threads are detached: if the wait at the end gives
  // up, a thread may still use them after this function has returned.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto loop_over = std::make_shared<std::atomic<bool>>(false);
  // The helper threads drop their handles before the application ends: the
  // last handle tears down the windows, which only the main thread may do.
  auto holding = std::make_shared<std::atomic<int>>(0);
  builder.setup([&, finished, loop_over, holding](fw::AppHandle& app) -> fw::Status {
    if (auto status = setup(app); !status) return status;
    // Set to 2 before either thread starts, so that a quick one cannot bring the count to zero
    // while the other still has a handle. When the set-up fails, the count stays 0 and the final
    // wait passes at once.
    holding->store(2);
    std::thread([held = std::optional<fw::AppHandle>(app), scenario, finished, holding]() mutable {
      scenario(*held);
      // Set before exit(), so that the watchdog does not take a finished scenario for one that ran
      // out of time.
      finished->store(true);
      held->exit(0);
      held.reset();
      --*holding;
    }).detach();
    std::thread([held = std::optional<fw::AppHandle>(app), limit, finished, loop_over,
                 holding]() mutable {
      const auto end = std::chrono::steady_clock::now() + limit;
      // A loop that ended for another reason must release the watchdog as well. Otherwise it would
      // keep its handle until `limit`, 60 s by default, while the wait after run() gives up after
      // 10 s.
      while (!finished->load() && !loop_over->load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
      if (!finished->load() && !loop_over->load()) {
        ADD_FAILURE() << "the scenario did not finish within " << limit.count() << " s";
        held->exit(1);
      }
      held.reset();
      --*holding;
    }).detach();
    return {};
  });
  auto application = builder.build(context, fw::gtk::new_runtime(), {});
  if (!application) {
    ADD_FAILURE() << application.error();
    return 1;
  }
  const int code = application.value().run({});
  loop_over->store(true);
  if (!wait_until([&] { return holding->load() == 0; }))
    ADD_FAILURE() << "a scenario still holds the application after the loop ended";
  return code;
}

fw::WindowOptions window_options(const std::string& label) {
  fw::WindowOptions options;
  options.label = label;
  options.title = "engine test";
  options.width = 800;
  options.height = 600;
  options.visible = true;
  return options;
}

}  // namespace engine
