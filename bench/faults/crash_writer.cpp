// The cookie file and the settings file written over and over, to be killed
// at any moment (bench/faults/faults.sh), and the check that runs after: the
// files a next start reads must open whole, with the sign-in.
//   crash_writer write DATA_DIR    saves both files until killed
//   crash_writer once DATA_DIR     saves both once; prints each failure
//   crash_writer check DATA_DIR    exit 0: both open and the sign-in is there
//   crash_writer whole DATA_DIR    exit 0: those of the two that are there open
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "traybase/settings.h"
#include "webhost/session/cookie_file.h"

namespace {

using webhost::session::StoredCookie;

StoredCookie sign_in(long round) {
  StoredCookie cookie;
  cookie.url = "https://www.icloud.com/";
  cookie.name = "X-APPLE-WEBAUTH-TOKEN";
  cookie.value = "round-" + std::to_string(round);
  cookie.domain = ".icloud.com";
  cookie.path = "/";
  cookie.expiration_date = 4102444800;
  cookie.same_site = "lax";
  return cookie;
}

traybase::PersistedSettings settings(long round) {
  traybase::PersistedSettings record;
  record.opacity = 1.0;
  record.extra["icloudHost"] = "www.icloud.com";
  record.extra["round"] = round;
  return record;
}

int save(const std::filesystem::path& data, long round, bool report) {
  int failures = 0;
  const auto cookies = data / "cookies.json";
  if (auto made = webhost::session::create_cookie_folder(cookies); !made) {
    ++failures;
    if (report) std::printf("cookies: %s\n", made.error().c_str());
  }
  if (auto written = webhost::session::write_stored_cookies(cookies, {sign_in(round)}); !written) {
    ++failures;
    if (report) std::printf("cookies: %s\n", written.error().c_str());
  }
  if (auto saved = traybase::save_settings(data / "settings.json", settings(round)); !saved) {
    ++failures;
    if (report) std::printf("settings: %s\n", saved.error().c_str());
  }
  return failures;
}

int check(const std::filesystem::path& data, bool may_be_missing) {
  if (may_be_missing && !std::filesystem::exists(data / "cookies.json")) return 0;
  auto opened = webhost::session::open_cookie_file(data / "cookies.json");
  if (opened.state != webhost::session::CookieFileContent::State::opened ||
      opened.cookies.size() != 1 || opened.cookies[0].name != "X-APPLE-WEBAUTH-TOKEN") {
    std::printf("cookies.json: %s\n", opened.why.empty() ? "no sign-in" : opened.why.c_str());
    return 1;
  }
  if (may_be_missing && !std::filesystem::exists(data / "settings.json")) return 0;
  // As a start reads it: a broken file would be put aside.
  auto loaded = traybase::load_or_create_settings(data / "settings.json", {});
  if (!loaded || std::filesystem::exists(data / "settings.json.broken") ||
      loaded.value().extra.count("round") == 0) {
    std::printf("settings.json: %s\n", loaded ? "not the saved record" : loaded.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_writer write|once|check|whole DATA_DIR\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path data = argv[2];
  if (mode == "check" || mode == "whole") return check(data, mode == "whole");
  if (mode == "once") return save(data, 1, true) == 0 ? 0 : 1;
  for (long round = 1;; ++round) (void)save(data, round, false);
}
