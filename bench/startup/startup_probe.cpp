// Starts programs one after the other inside the hermetic service world
// (tests/service/service-world.sh) and watches each: how long from its start
// until its window is on screen, until anything is drawn in it (a row of
// its pixels across its middle differs from what the screen showed there
// before the start), and until the service's start page has
// loaded in it (the page reports its load event to the service, whose log
// holds the time the report arrived), its memory once loaded (resident, and
// the proportional share of its process tree 5 s after the load). Optionally
// it then signs each in (the page's own renewal, pressed with the pointer),
// or leaves them all idle for a while and measures the CPU time each process
// tree used (the kernel's nanosecond run-time of each thread, not its 10 ms
// ticks) and how often a watched file was written meanwhile. The idle
// time begins a settling time after the last page loaded: the first seconds
// after a load hold the engine's own passing work (a page that can scroll
// fades its scroll bars in and out, drawn in software here).
//
//   lumenbox_startup_probe [--sign-in] [--idle SECONDS [--settle SECONDS]] [--watch FILE] LOG
//                          -- TITLE COMMAND [ARG...] [-- TITLE COMMAND [ARG...]]...
//
// Prints a line per program, in order:
//   "mapped_ms=… requested_ms=… loaded_ms=… rss_kib=… cpu_ms=… writes=… pss_kib=… painted_ms=…"
// (requested: the service received the request for the start page). A TITLE
// of "*" takes any window of the program (a browser names its window after
// the page).
// (-1 where the moment never came within 30 s or nothing was measured).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/file_writes.h"
#include "tests/desktop/process.h"
#include "tests/desktop/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::Clock;
using WallClock = std::chrono::system_clock;

constexpr auto load_timeout = 30s;
// The start page's renewal link (see tests/service/service.py): 24 px from the
// right edge in a column 220 px wide, the third 48 px link from 120 px down.
// Lumenbox's 28 px title bar pushes the page down: the point is inside the
// link either way.
constexpr int renew_from_right = 24 + 220 / 2;
constexpr int renew_y = 120 + 48 * 2 + 48 / 2 + 28 / 2;

struct Program {
  std::string title;
  std::vector<std::string> command;
  std::optional<desktop::Process> process;
  long mapped_ms = -1, requested_ms = -1, loaded_ms = -1, rss_kib = -1, cpu_ms = -1, pss_kib = -1,
       painted_ms = -1;
};

struct Options {
  bool sign_in = false;
  int idle_seconds = 0;
  int settle_seconds = 10;
  std::optional<fs::path> watch;
  fs::path log;
  std::vector<Program> programs;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sign-in") {
      options.sign_in = true;
    } else if (arg == "--idle" && i + 1 < argc) {
      options.idle_seconds = std::atoi(argv[++i]);
    } else if (arg == "--settle" && i + 1 < argc) {
      options.settle_seconds = std::atoi(argv[++i]);
    } else if (arg == "--watch" && i + 1 < argc) {
      options.watch = argv[++i];
    } else if (options.log.empty()) {
      options.log = arg;
    } else {
      return std::nullopt;
    }
  }
  while (i < argc) {
    ++i;  // the "--"
    Program program;
    for (; i < argc && std::string(argv[i]) != "--"; ++i) {
      if (program.title.empty()) {
        program.title = argv[i];
      } else {
        program.command.emplace_back(argv[i]);
      }
    }
    if (program.command.empty()) return std::nullopt;
    options.programs.push_back(std::move(program));
  }
  if (options.log.empty() || options.programs.empty()) return std::nullopt;
  return options;
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The parent of each process.
std::map<pid_t, pid_t> all_parents() {
  std::map<pid_t, pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat_file, text);
    // The name in parentheses may hold spaces; the fields after it do not.
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 2));
    std::string state;
    pid_t parent = 0;
    if (fields >> state >> parent) found[pid] = parent;
  }
  closedir(proc);
  return found;
}

// `root` and all its descendants (the engine's web and network processes).
std::vector<pid_t> tree_of(pid_t root) {
  const auto parents = all_parents();
  std::vector<pid_t> tree;
  for (const auto& [pid, parent] : parents) {
    for (pid_t at = pid; at > 1;) {
      if (at == root) {
        tree.push_back(pid);
        break;
      }
      const auto up = parents.find(at);
      if (up == parents.end()) break;
      at = up->second;
    }
  }
  return tree;
}

// The time on a CPU of every thread of the tree, in nanoseconds
// (/proc/PID/task/TID/schedstat), by thread.
std::map<pid_t, long long> thread_run_times(pid_t root) {
  std::map<pid_t, long long> times;
  for (const pid_t pid : tree_of(root)) {
    const auto tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = readdir(dir)) {
      const pid_t tid = std::atoi(entry->d_name);
      if (tid <= 0) continue;
      std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
      long long on_cpu = 0;
      if (schedstat >> on_cpu) times[tid] = on_cpu;
    }
    closedir(dir);
  }
  return times;
}

// The run time the tree's threads added since `before`; a thread started
// since counts whole. (A thread that ended meanwhile is not counted.)
long long run_time_since(pid_t root, const std::map<pid_t, long long>& before) {
  long long total = 0;
  for (const auto& [tid, now] : thread_run_times(root)) {
    const auto then = before.find(tid);
    total += now - (then == before.end() ? 0 : then->second);
  }
  return total;
}

// The proportional set size of the tree: each shared page counted by its share.
long tree_pss_kib(pid_t root) {
  long total = 0;
  for (const pid_t pid : tree_of(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) {
        total += std::stol(line.substr(4));
        break;
      }
    }
  }
  return total;
}

// Reads the service's request log from where it was left.
class ServiceLog {
 public:
  explicit ServiceLog(fs::path path) : path_(std::move(path)) { skip_to_end(); }

  void skip_to_end() {
    std::ifstream in(path_, std::ios::ate);
    offset_ = in.tellg();
  }

  // The arrival time (seconds since the epoch) of the first new request for
  // `path` with `method`, if one came.
  std::optional<double> find(const std::string& method, const std::string& path) {
    std::ifstream in(path_);
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ += static_cast<std::streamoff>(line.size() + 1);
      const auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_object()) continue;
      if (entry.value("method", "") == method && entry.value("path", "") == path)
        return entry.value("time", 0.0);
    }
    return std::nullopt;
  }

 private:
  fs::path path_;
  std::streamoff offset_ = 0;
};

double seconds_since_epoch(WallClock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

std::optional<desktop::XWindowId> shown_window(desktop::XSession& x, Program& program) {
  if (program.title == "*") {
    for (const auto candidate : x.known_clients()) {
      if (x.pid_of(candidate) == program.process->pid() && x.viewable(candidate)) return candidate;
    }
    return std::nullopt;
  }
  for (const auto candidate : x.windows_of(program.process->pid(), program.title)) {
    if (x.viewable(candidate)) return candidate;
  }
  return std::nullopt;
}

// The screen as a whole, to tell a window's first drawing from what was there.
std::optional<desktop::Image> whole_screen(desktop::XSession& x) {
  return x.capture(desktop::Rect{0, 0, 1 << 14, 1 << 14});
}

// Whether the row across the middle of the window differs anywhere from the
// screen before the start.
bool drawn_in(desktop::XSession& x, desktop::XWindowId window, const desktop::Image& before) {
  const auto area = x.geometry(window);
  if (!area || area->width <= 0 || area->height <= 0) return false;
  const int y = area->y + area->height / 2;
  const auto row = x.capture(desktop::Rect{area->x, y, area->width, 1});
  if (!row || y < 0 || y >= before.height) return false;
  const int left = std::max(area->x, 0);
  for (int i = 0; i < row->width && left + i < before.width; ++i) {
    if (row->pixels[static_cast<std::size_t>(i)] !=
        before.pixels[static_cast<std::size_t>(y) * before.width + left + i])
      return true;
  }
  return false;
}

// Starts the program and waits for its start page's load report.
bool start_and_load(desktop::XSession& x, ServiceLog& service, Program& program, const fs::path& log) {
  service.skip_to_end();
  const auto before = whole_screen(x);
  const auto wall_start = WallClock::now();
  auto started_process = desktop::Process::start(program.command, log);
  if (!started_process) {
    std::cerr << "probe: cannot start " << program.command.front() << "\n";
    return false;
  }
  program.process.emplace(std::move(*started_process));
  const auto started = program.process->started();
  while (Clock::now() < started + load_timeout && program.process->running()) {
    x.pump();
    const auto since_started = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    };
    if (program.mapped_ms < 0 || program.painted_ms < 0) {
      if (const auto window = shown_window(x, program)) {
        if (program.mapped_ms < 0) program.mapped_ms = since_started();
        if (program.painted_ms < 0 && before && drawn_in(x, *window, *before)) program.painted_ms = since_started();
      }
    }
    const auto since_start = [&](double at) { return std::lround((at - seconds_since_epoch(wall_start)) * 1000); };
    if (program.requested_ms < 0) {
      if (const auto requested = service.find("GET", "/photos")) program.requested_ms = since_start(*requested);
    }
    if (program.requested_ms >= 0) {
      if (const auto loaded = service.find("POST", "/photos/loaded")) {
        program.loaded_ms = since_start(*loaded);
        break;
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(1s);  // memory once the page has settled
  program.rss_kib = program.process->running() ? resident_kib(program.process->pid()) : -1;
  std::this_thread::sleep_for(4s);
  program.pss_kib = program.process->running() ? tree_pss_kib(program.process->pid()) : -1;
  return program.loaded_ms >= 0;
}

// Presses the page's renewal, which signs the browser in, and waits until the
// browser sends the new sign-in.
bool sign_in(desktop::XSession& x, ServiceLog& service, Program& program, const fs::path& log) {
  const auto window = shown_window(x, program);
  const auto area = window ? x.geometry(*window) : std::nullopt;
  if (!area) return false;
  service.skip_to_end();
  const auto status =
      desktop::run_tool({"xdotool", "mousemove", std::to_string(area->x + area->width - renew_from_right),
                         std::to_string(area->y + renew_y), "sleep", "0.2", "click", "1"},
                        log);
  if (!status || !status->exited || status->code != 0) return false;
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    if (service.find("GET", "/session/renewed")) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: lumenbox_startup_probe [--sign-in] [--idle SECONDS [--settle SECONDS]] [--watch FILE] LOG"
                 " -- TITLE COMMAND [ARG...] [-- TITLE COMMAND [ARG...]]...\n";
    return 2;
  }
  const char* service_log = std::getenv("SERVICE_LOG");
  if (service_log == nullptr) {
    std::cerr << "probe: no SERVICE_LOG (run it inside tests/service/service-world.sh)\n";
    return 2;
  }
  auto x = desktop::XSession::open();
  if (!x) {
    std::cerr << "probe: no X display (run it inside tests/service/service-world.sh)\n";
    return 2;
  }
  ServiceLog service(service_log);

  bool all_well = true;
  for (auto& program : options->programs) {
    all_well = start_and_load(*x, service, program, options->log) && all_well;
    if (!program.process) return 2;  // the others stop with their handles
    if (options->sign_in && !sign_in(*x, service, program, options->log)) {
      std::cerr << "probe: " << program.title << " did not sign in\n";
      all_well = false;
    }
  }

  int written = -1;
  if (options->idle_seconds > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(options->settle_seconds));
    std::optional<desktop::FileWrites> writes;
    if (options->watch) writes.emplace(*options->watch);
    std::vector<std::map<pid_t, long long>> before;
    for (auto& program : options->programs) before.push_back(thread_run_times(program.process->pid()));
    std::this_thread::sleep_for(std::chrono::seconds(options->idle_seconds));
    for (std::size_t i = 0; i < options->programs.size(); ++i) {
      auto& program = options->programs[i];
      if (program.process->running())
        program.cpu_ms = static_cast<long>(run_time_since(program.process->pid(), before[i]) / 1'000'000);
    }
    if (writes && writes->watching()) written = writes->count();
  }

  for (auto& program : options->programs) {
    const auto ended = program.process->stop();
    if (ended && !(ended->exited && ended->code == 0)) {
      std::fprintf(stderr, "probe: %s ended with %s\n", program.command.front().c_str(),
                   desktop::describe(*ended).c_str());
    }
    std::printf(
        "mapped_ms=%ld requested_ms=%ld loaded_ms=%ld rss_kib=%ld cpu_ms=%ld writes=%d pss_kib=%ld painted_ms=%ld\n",
        program.mapped_ms, program.requested_ms, program.loaded_ms, program.rss_kib, program.cpu_ms, written,
        program.pss_kib, program.painted_ms);
  }
  return all_well ? 0 : 1;
}
