/*
 * Asks about and drives the desktop by running short command-line tools, one for each question or
 * action, so no connection stays open between calls. Questions go through tool_output(), which
 * captures what the tool prints: collect() flattens sway's JSON tree into Toplevel records, and
 * parse_ppm() decodes the picture from grim. Actions go through run_tool() with the session's log
 * path and report only whether the tool exited with status 0. A tool that fails gives an empty
 * result, so an empty window list can also mean that swaymsg failed.
 */
#include "tests/desktop/wayland_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tests/desktop/process.h"

// Handed to posix_spawnp so that a tool inherits SWAYSOCK and WAYLAND_DISPLAY and reaches the same
// compositor as the test.
extern char** environ;

namespace desktop {

namespace {

using nlohmann::json;

// A helper that runs longer than this is stuck; the compositor answers in milliseconds.
constexpr auto tool_timeout = std::chrono::seconds(10);

// Walks the tree depth first and appends a window before its children, tiled children before
// floating ones.
void collect(const json& node, std::vector<Toplevel>& out) {
  // A window is a node with a process behind it; workspaces and outputs have none.
  if (node.contains("pid") && node["pid"].is_number()) {
    Toplevel window;
    window.id = node.value("id", 0L);
    window.pid = node.value("pid", 0L);
    // sway reports null here for an X client, and value() with a string default would throw on a
    // null; fetched as json, both null and a missing key become "".
    window.app_id = node.value("app_id", json()).is_string() ? node["app_id"].get<std::string>() : "";
    window.shell = node.value("shell", "");
    window.title = node.value("name", json()).is_string() ? node["name"].get<std::string>() : "";
    const auto& rect = node["rect"];
    window.rect = Rect{rect.value("x", 0), rect.value("y", 0), rect.value("width", 0), rect.value("height", 0)};
    window.focused = node.value("focused", false);
    out.push_back(window);
  }
  // sway lists floating windows apart from tiled ones; a walk of "nodes" alone would miss them.
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (!node.contains(children)) continue;
    for (const auto& child : node[children]) collect(child, out);
  }
}

// A binary PPM (P6, 8 bits) as grim writes it.
std::optional<Image> parse_ppm(const std::string& data) {
  std::size_t at = 0;
  // Returns the next run of non-blank characters and leaves `at` on the blank behind it. At the
  // end of the data it returns "", which the checks below refuse.
  auto word = [&]() -> std::string {
    while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    const std::size_t start = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(start, at - start);
  };
  if (word() != "P6") return std::nullopt;
  const int width = std::atoi(word().c_str());
  const int height = std::atoi(word().c_str());
  // A maximum of 255 means one byte per colour, three per pixel. Sizes of zero or less are refused
  // before the cast to an unsigned count.
  if (word() != "255" || width <= 0 || height <= 0) return std::nullopt;
  ++at;  // the one blank after the header
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // For a 2 by 1 picture the header "P6\n2 1\n255\n" takes 11 bytes and the pixels 6, so anything
  // shorter than 17 bytes is a cut-off picture.
  if (data.size() < at + count * 3) return std::nullopt;
  Image image{width, height, {}};
  image.pixels.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* rgb = reinterpret_cast<const unsigned char*>(data.data() + at + i * 3);
    // Packed as 0xRRGGBB: the bytes 12, 34, 56 (hex) become 0x123456.
    image.pixels.push_back(std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2]);
  }
  return image;
}

bool succeeded(const std::optional<ExitStatus>& status) { return status && status->exited && status->code == 0; }

}  // namespace

// An empty string is a success that printed nothing, unlike nullopt. `argv` needs at least the
// tool's name, which is looked up on PATH.
std::optional<std::string> tool_output(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made as the child's stdout survives the exec; the two original pipe ends are
  // close-on-exec and vanish there.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our write end has to go before reading starts: while it is open, read() would never report the
  // end of the output.
  close(pipe_fds[1]);
  if (failed != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  // One deadline for the whole run, so a tool that keeps printing cannot extend it.
  const auto deadline = Clock::now() + tool_timeout;
  bool timed_out = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{pipe_fds[0], POLLIN, 0};
    // A timeout and an interrupted poll both go round again; the check at the top decides whether
    // time is up.
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    const ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    output.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int raw = 0;
  // Reaps the child on both paths, killed or not, so that no zombie is left.
  waitpid(pid, &raw, 0);
  // Partial output of a failed or killed tool is dropped.
  if (timed_out || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return std::nullopt;
  return output;
}

// Looks only at the environment; the first tool run is what contacts the compositor.
std::optional<WaylandSession> WaylandSession::open(std::filesystem::path log_path) {
  const char* sway = std::getenv("SWAYSOCK");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (sway == nullptr || *sway == '\0' || display == nullptr || *display == '\0') return std::nullopt;
  return WaylandSession(std::move(log_path));
}

std::vector<Toplevel> WaylandSession::toplevels() const {
  std::vector<Toplevel> windows;
  const auto tree = tool_output({"swaymsg", "-r", "-t", "get_tree"});
  if (!tree) return windows;
  // With exceptions off, broken JSON gives a discarded value instead of a throw, and the list
  // stays empty.
  const auto root = json::parse(*tree, nullptr, false);
  if (!root.is_discarded()) collect(root, windows);
  return windows;
}

std::vector<Toplevel> WaylandSession::toplevels_of(pid_t pid) const {
  std::vector<Toplevel> windows;
  for (const auto& window : toplevels()) {
    if (window.pid == pid) windows.push_back(window);
  }
  return windows;
}

std::optional<Toplevel> WaylandSession::focused() const {
  for (const auto& window : toplevels()) {
    if (window.focused) return window;
  }
  return std::nullopt;
}

std::optional<Image> WaylandSession::capture(Rect area) const {
  // grim takes the area as "X,Y WxH", for example "100,50 640x36".
  const std::string geometry = std::to_string(area.x) + "," + std::to_string(area.y) + " " +
                               std::to_string(area.width) + "x" + std::to_string(area.height);
  const auto shot = tool_output({"grim", "-t", "ppm", "-g", geometry, "-"});
  if (!shot) return std::nullopt;
  return parse_ppm(*shot);
}

bool WaylandSession::pointer(const std::vector<std::string>& steps) const {
  std::vector<std::string> argv{WAYLAND_TEST_CLIENT_PATH, "pointer"};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return succeeded(run_tool(argv, log_path_));
}

bool WaylandSession::keys(const std::vector<std::string>& args) const {
  // Each wtype makes a virtual keyboard with a keymap of its own; a key sent
  // at once can reach the client before that keymap does, and then means
  // another key. A pause first lets the keymap arrive.
  std::vector<std::string> argv{"wtype", "-s", "200"};
  argv.insert(argv.end(), args.begin(), args.end());
  return succeeded(run_tool(argv, log_path_));
}

bool WaylandSession::command(const std::string& text) const {
  return succeeded(run_tool({"swaymsg", text}, log_path_));
}

std::optional<std::string> WaylandSession::activation_token() const {
  // The client ends the token with a newline, which would become part of an environment entry if
  // it stayed.
  auto token = tool_output({WAYLAND_TEST_CLIENT_PATH, "token"});
  if (!token) return std::nullopt;
  while (!token->empty() && std::isspace(static_cast<unsigned char>(token->back()))) token->pop_back();
  if (token->empty()) return std::nullopt;
  return token;
}

}  // namespace desktop
