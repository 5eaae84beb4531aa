#include "tests/desktop/desk_fixture.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>

namespace desktop {

namespace {

std::string url_decoded(std::string text) {
  for (auto& c : text)
    if (c == '+') c = ' ';
  gchar* plain = g_uri_unescape_string(text.c_str(), nullptr);
  if (plain == nullptr) return text;
  std::string result(plain);
  g_free(plain);
  return result;
}

}  // namespace

std::string DeskEvent::field(const std::string& name) const { return url_decoded(query_value(path, name)); }

XWindowId DeskTest::open_desk(Process& program, double zoom) {
  const auto window = start_signed_out(program);
  if (HasFailure()) return 0;
  const std::size_t from = mark();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!press_place(window, Place::desk, zoom)) break;
    if (await_event("loaded", from, 10s)) return window;
  }
  ADD_FAILURE() << "the desk page did not load";
  return 0;
}

std::vector<DeskEvent> DeskTest::desk_events(const std::string& what, std::size_t from) const {
  std::vector<DeskEvent> events;
  const auto all = requests();
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& request = all[i];
    if (request.host != service_host || !request.path.starts_with("/desk/event?")) continue;
    DeskEvent event{url_decoded(query_value(request.path, "what")), request.path};
    if (event.what == what) events.push_back(std::move(event));
  }
  return events;
}

std::vector<Upload> DeskTest::uploads(std::size_t from) const {
  std::vector<Upload> received;
  const auto all = requests();
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& request = all[i];
    if (request.method != "RECEIVED") continue;
    received.push_back({url_decoded(query_value(request.path, "via")),
                        url_decoded(query_value(request.path, "name")),
                        std::atoll(query_value(request.path, "size").c_str()),
                        query_value(request.path, "sha256")});
  }
  return received;
}

bool DeskTest::keys(const std::vector<std::string>& names) {
  std::vector<std::string> argv{"xdotool", "key", "--delay", "80"};
  argv.insert(argv.end(), names.begin(), names.end());
  const auto status = tool(argv);
  return status && status->exited && status->code == 0;
}

std::optional<XWindowId> DeskTest::chooser_shown() {
  std::optional<XWindowId> found;
  eventually(
      [&] {
        for (const auto window : x_->known_clients()) {
          const std::string title = x_->title_of(window);
          if ((title == "Select Files" || title == "Select File") && x_->viewable(window) &&
              x_->active_window() == window)
            found = window;
        }
        return found.has_value();
      },
      20s);
  return found;
}

bool DeskTest::chooser_gone(XWindowId chooser, std::chrono::milliseconds timeout) {
  return eventually([&] { return !x_->viewable(chooser); }, timeout);
}

// A "/" typed outside the location field opens it. Right after it opens,
// GTK may still empty the field as it leaves its first view, which takes keys
// typed meanwhile: so the field's text is read back (selected, it is the
// primary selection) and typed again until it is the path.
bool DeskTest::type_location(const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto status = tool({"xdotool", "key", "ctrl+a", "type", "--delay", "10", path});
    if (!status || !status->exited || status->code != 0 || !keys({"ctrl+a"})) return false;
    if (x_->selection_text("PRIMARY") == path) {
      // The chooser takes in what was typed on a timer of its own (150 ms
      // after the last key) and ignores Return until then.
      watch_for(400ms);
      return true;
    }
  }
  return false;
}

// Again while the chooser stays: a Return it was not ready for is lost.
bool DeskTest::enter_path(XWindowId chooser, const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!type_location(path.string()) || !keys({"Return"})) return false;
    if (chooser_gone(chooser, 2s)) return true;
  }
  return false;
}

std::optional<DeskEvent> DeskTest::await_event(const std::string& what, std::size_t from,
                                               std::chrono::milliseconds timeout) {
  std::optional<DeskEvent> found;
  eventually(
      [&] {
        auto events = desk_events(what, from);
        if (!events.empty()) found = events.front();
        return found.has_value();
      },
      timeout);
  return found;
}

std::string sha256_of_file(const std::filesystem::path& file) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0)
      g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer.data()), in.gcount());
  }
  std::string hex = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  return hex;
}

}  // namespace desktop
