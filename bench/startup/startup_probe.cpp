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
//   "mapped_ms=… requested_ms=… loaded_ms=… rss_kib=… cpu_ms=… writes=… pss_kib=… painted_ms=…
//    processes=… pss_main_kib=… pss_web_kib=… pss_network_kib=… own_kib=… own_main_kib=… own_web_kib=…
//    own_network_kib=…"
// (on one line; processes: how many processes of the tree the memory sums;
// own: the tree's PSS as if it were alone on the machine, see TreeMemory)
// (requested: the service received the request for the start page). A TITLE
// of "*" takes any window of the program (a browser names its window after
// the page).
// (-1 where the moment never came within 30 s or nothing was measured).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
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
#include <string_view>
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

// What a process of the tree is, by the name the engine gives its processes.
enum class Kind { main, web, network, other };

// The memory of a process tree, in KiB, in total and by kind of process:
//   pss  the kernel's proportional set size (smaps_rollup), each shared page
//        counted by its share among all the machine's processes that map it.
//        Any other program on the machine with the same libraries (another
//        engine's processes, a build) takes a share of them: it moves by tens
//        of MB with what else runs.
//   own  the same with the tree alone: each page the tree maps counted by its
//        share among the tree's processes only, so the whole tree counts each
//        of its pages once (what its PSS would be with nothing else sharing
//        its libraries). It needs the page frames (root).
struct TreeMemory {
  int processes = 0, web = 0, network = 0;
  long pss[4] = {0, 0, 0, 0};
  long own[4] = {0, 0, 0, 0};
  bool own_known = true;
  long pss_total() const { return pss[0] + pss[1] + pss[2] + pss[3]; }
  long own_total() const { return own_known ? own[0] + own[1] + own[2] + own[3] : -1; }
};

struct Program {
  std::string title;
  std::vector<std::string> command;
  std::optional<desktop::Process> process;
  long mapped_ms = -1, requested_ms = -1, loaded_ms = -1, rss_kib = -1, cpu_ms = -1, painted_ms = -1;
  std::optional<TreeMemory> memory;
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

// A "Key:   N kB" line of a file under /proc/PID; -1 when absent.
long proc_kib(pid_t pid, const char* file, std::string_view key) {
  std::ifstream lines("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

long resident_kib(pid_t pid) { return proc_kib(pid, "status", "VmRSS:"); }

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

Kind kind_of(pid_t pid, pid_t root) {
  if (pid == root) return Kind::main;
  std::ifstream comm_file("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(comm_file, comm);
  if (comm.rfind("WebKitWebProces", 0) == 0) return Kind::web;
  if (comm.rfind("WebKitNetworkPr", 0) == 0) return Kind::network;
  return Kind::other;  // a sandbox's launcher, a D-Bus proxy
}

long rollup_pss_kib(pid_t pid) { return proc_kib(pid, "smaps_rollup", "Pss:"); }

// The page frames of the present pages of a process (from its pagemap); none
// without the right to read them.
std::optional<std::vector<std::uint64_t>> page_frames(pid_t pid) {
  const auto base = "/proc/" + std::to_string(pid);
  std::ifstream maps(base + "/maps");
  const int pagemap = open((base + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (!maps || pagemap < 0) {
    if (pagemap >= 0) close(pagemap);
    return std::nullopt;
  }
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<std::uint64_t> frames, entries;
  std::string line;
  bool any_frame = false;
  while (std::getline(maps, line)) {
    if (line.find("[vsyscall]") != std::string::npos) continue;
    std::uint64_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64, &from, &to) != 2 || to <= from) continue;
    entries.resize((to - from) / static_cast<std::uint64_t>(page));
    const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
    if (pread(pagemap, entries.data(), static_cast<std::size_t>(bytes),
              static_cast<off_t>(from / static_cast<std::uint64_t>(page) * sizeof(std::uint64_t))) != bytes)
      continue;
    for (const auto entry : entries) {
      if ((entry >> 63) == 0) continue;  // not present (or swapped)
      const auto frame = entry & ((std::uint64_t{1} << 55) - 1);
      any_frame = any_frame || frame != 0;
      frames.push_back(frame);
    }
  }
  close(pagemap);
  if (!frames.empty() && !any_frame) return std::nullopt;  // frames hidden: not root
  return frames;
}

// Whether the kernel counts a frame in a process's resident set: not the
// shared zero page, not a frame without a page behind it.
bool counted_frame(int kpageflags, std::uint64_t frame) {
  constexpr std::uint64_t no_page = std::uint64_t{1} << 20, zero_page = std::uint64_t{1} << 24;
  std::uint64_t flags = 0;
  if (pread(kpageflags, &flags, sizeof flags, static_cast<off_t>(frame * sizeof flags)) != sizeof flags) return true;
  return (flags & (no_page | zero_page)) == 0;
}

TreeMemory tree_memory(pid_t root) {
  TreeMemory memory;
  const auto pids = tree_of(root);
  std::vector<Kind> kinds;
  std::vector<std::vector<std::uint64_t>> frames;
  for (const pid_t pid : pids) {
    const long pss = rollup_pss_kib(pid);
    if (pss < 0) continue;  // ended meanwhile
    const Kind kind = kind_of(pid, root);
    ++memory.processes;
    memory.web += kind == Kind::web;
    memory.network += kind == Kind::network;
    memory.pss[static_cast<int>(kind)] += pss;
    kinds.push_back(kind);
    auto found = memory.own_known ? page_frames(pid) : std::nullopt;
    if (!found) memory.own_known = false;
    frames.push_back(found ? std::move(*found) : std::vector<std::uint64_t>{});
  }
  if (!memory.own_known) return memory;
  // How many of the tree's processes map each frame (a process mapping a
  // frame twice holds one share, as in the kernel's PSS).
  std::map<std::uint64_t, int> sharers;
  for (auto& process_frames : frames) {
    std::sort(process_frames.begin(), process_frames.end());
    process_frames.erase(std::unique(process_frames.begin(), process_frames.end()), process_frames.end());
    for (const auto frame : process_frames) ++sharers[frame];
  }
  const int kpageflags = open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
  std::map<std::uint64_t, bool> counted;
  for (auto& [frame, _] : sharers) counted[frame] = kpageflags < 0 || counted_frame(kpageflags, frame);
  if (kpageflags >= 0) close(kpageflags);
  const double page_kib = static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
  double own[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    for (const auto frame : frames[i]) {
      if (counted[frame]) own[static_cast<int>(kinds[i])] += page_kib / sharers[frame];
    }
  }
  for (int k = 0; k < 4; ++k) memory.own[k] = std::lround(own[k]);
  return memory;
}

// The tree's memory 5 s after the load, once it has its web and its network
// process (an engine may start one late): waits for them a few seconds more.
// Another browser names its processes otherwise: three of any kind will do.
TreeMemory settled_tree_memory(pid_t root) {
  auto memory = tree_memory(root);
  for (int i = 0; i < 50 && (memory.web == 0 || memory.network == 0) && memory.processes < 3; ++i) {
    std::this_thread::sleep_for(100ms);
    memory = tree_memory(root);
  }
  return memory;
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
  if (program.process->running()) program.memory = settled_tree_memory(program.process->pid());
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
    // Its engine processes end after it: the next program measured must not
    // share their pages.
    const auto tree = tree_of(program.process->pid());
    const auto ended = program.process->stop();
    for (int i = 0; i < 100 && std::any_of(tree.begin(), tree.end(), [](pid_t pid) { return kill(pid, 0) == 0; }); ++i)
      std::this_thread::sleep_for(50ms);
    if (ended && !(ended->exited && ended->code == 0)) {
      std::fprintf(stderr, "probe: %s ended with %s\n", program.command.front().c_str(),
                   desktop::describe(*ended).c_str());
    }
    const TreeMemory none{-1, 0, 0, {-1, 0, 0, 0}, {-1, 0, 0, 0}, false};
    const auto& memory = program.memory ? *program.memory : none;
    const auto own = [&](Kind kind) { return memory.own_known ? memory.own[static_cast<int>(kind)] : -1L; };
    const auto pss = [&](Kind kind) { return program.memory ? memory.pss[static_cast<int>(kind)] : -1L; };
    std::printf(
        "mapped_ms=%ld requested_ms=%ld loaded_ms=%ld rss_kib=%ld cpu_ms=%ld writes=%d pss_kib=%ld painted_ms=%ld"
        " processes=%d pss_main_kib=%ld pss_web_kib=%ld pss_network_kib=%ld"
        " own_kib=%ld own_main_kib=%ld own_web_kib=%ld own_network_kib=%ld\n",
        program.mapped_ms, program.requested_ms, program.loaded_ms, program.rss_kib, program.cpu_ms, written,
        program.memory ? memory.pss_total() : -1L, program.painted_ms, program.memory ? memory.processes : -1,
        pss(Kind::main), pss(Kind::web), pss(Kind::network), memory.own_total(), own(Kind::main), own(Kind::web),
        own(Kind::network));
  }
  return all_well ? 0 : 1;
}
