// Writing and reading a cookie file of 200 cookies, protection included.
// Runs as a throwaway user without a session bus, so the key lives in a key
// file under a temporary folder and the developer's keyring is not touched.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "webhost/session/cookie_file.h"
#include "webhost/session/cookie_json.h"

namespace {

using namespace webhost::session;

// Sets the environment in its constructor, so it must exist before the first cookie call. The
// benchmarks share one folder, one file path and one set of cookies through world().
struct BenchWorld {
  std::filesystem::path root;
  std::filesystem::path file;
  std::vector<StoredCookie> cookies;

  BenchWorld() {
    // mkdtemp replaces the X's in place, so it needs the writable buffer of a std::string, not a
    // literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumenbox-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    ::unsetenv("DISPLAY");
    file = root / "com.lumenbox.desktop.photos.companion" / "cookies.json";
    (void)create_cookie_folder(file);
    // Each cookie gets its own name, and its value is 121 to 123 characters long. For i = 27 the
    // value is 120 times 'b' and then "27", the domain is ".icloud.com" and the i % 3 flag is
    // true.
    for (int i = 0; i < 200; ++i) {
      std::string n = std::to_string(i);
      cookies.push_back(StoredCookie{"https://www.icloud.com/", "cookie-" + n,
                                     std::string(120, static_cast<char>('a' + i % 26)) + n,
                                     i % 2 ? ".icloud.com" : "www.icloud.com", "/", true, i % 3 == 0,
                                     1'900'000'000 + i, "no_restriction"});
    }
  }
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  ~BenchWorld() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

BenchWorld& world() {
  // Built on the first call, whichever benchmark makes it, and destroyed at normal program exit.
  static BenchWorld w;
  return w;
}

void BM_WriteCookieFile200(benchmark::State& state) {
  BenchWorld& w = world();
  for (auto _ : state) {
    if (!write_stored_cookies(w.file, w.cookies).ok()) state.SkipWithError("write failed");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(w.file));
}
BENCHMARK(BM_WriteCookieFile200)->Unit(benchmark::kMicrosecond);

void BM_ReadCookieFile200(benchmark::State& state) {
  BenchWorld& w = world();
  // Writes its own file, so that it also works when a filter leaves out the write benchmark.
  if (!write_stored_cookies(w.file, w.cookies).ok()) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto loaded = load_stored_cookies(w.file);
    // The count catches a load that succeeds but brings back fewer cookies than were written.
    if (!loaded || loaded->size() != 200) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_ReadCookieFile200)->Unit(benchmark::kMicrosecond);

// The JSON alone, without the disk and the key.
void BM_ParseCookieJson200(benchmark::State& state) {
  std::string text = serialize_cookies(world().cookies).value();
  for (auto _ : state) benchmark::DoNotOptimize(parse_cookies(text));
  // Iterations times the text's length lets the library report bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCookieJson200)->Unit(benchmark::kMicrosecond);

}  // namespace
