// CPU time of a large download through the real engine and the program's
// download handler, with its progress updates (notification in place and the
// dock's bar) or with them left out. Runs inside tests/desktop/world.sh, with
// the test notification server on the world's bus; download-cpu.sh runs it.
//
//   lumenbox_download_cpu progress|quiet URL   (a file; its folder's URL gives a page)
//
// Prints one line: the mode, the CPU seconds of this process (the UI side,
// with its bus thread), of the engine's processes (network and web), the
// wall seconds and the progress events the handler saw.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/notification.h"
#include "tests/engine/engine_world.h"
#include "tests/unit/framework/notification_server_process.h"
#include "webhost/download_naming.h"
#include "webhost/page_handlers.h"

namespace {

namespace fs = std::filesystem;

double seconds_of(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// The fields of /proc/PID/stat after the command's closing parenthesis.
std::vector<std::string> stat_fields(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// CPU seconds of every live descendant of `parent`, with their reaped children.
double descendants_cpu_seconds(int parent) {
  double total = 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    const auto fields = stat_fields(pid);
    // state ppid ... utime(12) stime(13) cutime(14) cstime(15), counted from the state.
    if (fields.size() < 16 || std::stoi(fields[1]) != parent) continue;
    total += (std::stod(fields[11]) + std::stod(fields[12]) + std::stod(fields[13]) + std::stod(fields[14])) / ticks;
    total += descendants_cpu_seconds(pid);
  }
  return total;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "progress" && std::string(argv[1]) != "quiet")) {
    std::fprintf(stderr, "usage: lumenbox_download_cpu progress|quiet URL\n");
    return 2;
  }
  const bool with_progress = std::string(argv[1]) == "progress";
  const std::string url = argv[2];
  // A page of the same server, to start the download from.
  const std::string page = url.substr(0, url.rfind('/') + 1);
  const char* world = std::getenv("WORLD_DIR");
  if (!world) {
    std::fprintf(stderr, "download_cpu: run me inside tests/desktop/world.sh\n");
    return 2;
  }
  test_notifications::ServerProcess notifications(fs::path(world) / "bench-notifications.jsonl", false);

  std::atomic<bool> loaded{false};
  std::atomic<bool> done{false};
  std::atomic<bool> succeeded{false};
  std::atomic<int> progress_events{0};
  fs::path folder;
  double cpu_before = 0;
  double engine_before = 0;
  double cpu_after = 0;
  double engine_after = 0;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::duration took{};

  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        folder = webhost::downloads_folder(app.download_dir(), environment);
        fs::create_directories(folder);
        auto options = engine::window_options("main");
        options.on_page_load = [&](fw::AppHandle&, fw::Window&, const fw::PageLoadEvent& event) {
          if (event.phase == fw::PageLoadEvent::Phase::finished) loaded = true;
        };
        options.on_download = [&, handler = webhost::download_handler(app, "Lumenbox")](
                                  fw::Window& window, fw::DownloadEvent& event) {
          if (event.kind == fw::DownloadEvent::Kind::progress) {
            ++progress_events;
            if (!with_progress) return true;
          }
          const bool allowed = handler(window, event);
          if (event.kind == fw::DownloadEvent::Kind::finished) {
            // Measured here, on the main thread, before anything is torn down.
            cpu_after = own_cpu_seconds();
            engine_after = descendants_cpu_seconds(getpid());
            took = std::chrono::steady_clock::now() - started;
            succeeded = event.success;
            done = true;
          }
          return allowed;
        };
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        return window.value().navigate(page);
      },
      [&](fw::AppHandle app) {
        engine::wait_until([&] { return loaded.load(); });  // the engine's processes are up
        (void)app.post([&] {
          cpu_before = own_cpu_seconds();
          engine_before = descendants_cpu_seconds(getpid());
          started = std::chrono::steady_clock::now();
          // As the service's pages start one: a frame whose response is a file.
          if (auto window = app.window("main"))
            (void)window->eval("const frame = document.createElement('iframe'); frame.src = '" + url +
                               "'; document.body.append(frame);");
        });
        engine::wait_until([&] { return done.load(); }, std::chrono::minutes(10));
      },
      std::chrono::seconds(700), {fw::notification_plugin()});
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (code != 0 || !succeeded) {
    std::fprintf(stderr, "download_cpu: the download did not finish (exit %d)\n", code);
    return 1;
  }
  std::printf("%-8s ui_cpu_s=%.2f engine_cpu_s=%.2f wall_s=%.2f progress_events=%d\n", argv[1],
              cpu_after - cpu_before, engine_after - engine_before,
              std::chrono::duration<double>(took).count(), progress_events.load());
  return 0;
}
