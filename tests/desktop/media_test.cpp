// Video on the service's pages in the real engine: an H.264 clip the service
// serves plays in the window. The page itself reports its clip's playing time
// to the service, so the program needs no way of being asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/desktop/desktop_fixture.h"

namespace desktop {
namespace {

// What the video page reported: its clip's time, or the clip's error code.
struct PlayReport {
  double time = 0;
  std::string error;
};

std::string query_value(const std::string& path, const std::string& name) {
  const auto query = path.find('?');
  if (query == std::string::npos) return "";
  const std::string wanted = name + "=";
  std::size_t start = query + 1;
  while (start < path.size()) {
    const auto end = std::min(path.find('&', start), path.size());
    if (path.compare(start, wanted.size(), wanted) == 0)
      return path.substr(start + wanted.size(), end - start - wanted.size());
    start = end + 1;
  }
  return "";
}

class MediaTest : public ServiceTest {
 protected:
  std::vector<PlayReport> play_reports() const {
    std::vector<PlayReport> reports;
    for (const auto& request : requests()) {
      if (request.host != service_host || !request.path.starts_with("/video/time?")) continue;
      reports.push_back({std::atof(query_value(request.path, "t").c_str()), query_value(request.path, "error")});
    }
    return reports;
  }

  // Two reports in a row show the time moving on.
  bool time_advanced() const {
    const auto reports = play_reports();
    for (std::size_t i = 1; i < reports.size(); ++i) {
      if (reports[i - 1].time > 0 && reports[i].time > reports[i - 1].time) return true;
    }
    return false;
  }
};

TEST_F(MediaTest, AnH264ClipOnTheServicePagePlays) {
  const char* clip = std::getenv("SERVICE_CLIP");
  ASSERT_TRUE(clip != nullptr && *clip != '\0')
      << "the service world has no H.264 clip: GStreamer's x264enc is missing (run scripts/setup.sh)";
  auto& program = launch({});
  const auto window = start_signed_out(program);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(press_place(window, Place::video));
  ASSERT_TRUE(eventually([&] { return find_request(0, service_host, "GET", "/media/clip.mp4") != std::string::npos; },
                         20s))
      << "the video page did not ask for its clip";
  EXPECT_TRUE(eventually([&] { return time_advanced(); }, 20s)) << "the clip's time did not advance";
  for (const auto& report : play_reports()) {
    EXPECT_EQ(report.error, "") << "the clip failed with media error " << report.error;
    if (!report.error.empty()) break;
  }
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace desktop
