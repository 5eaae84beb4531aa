// Video on the service's pages in the real engine: the H.264 and the HEVC
// clip the service serves both play in the window. The page itself reports its clip's playing time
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
  std::string clip;  // "h264", "hevc"
  double time = 0;
  std::string error;
};

class MediaTest : public ServiceTest {
 protected:
  std::vector<PlayReport> play_reports() const {
    std::vector<PlayReport> reports;
    for (const auto& request : requests()) {
      if (request.host != service_host || !request.path.starts_with("/video/time?")) continue;
      reports.push_back({query_value(request.path, "clip"), std::atof(query_value(request.path, "t").c_str()),
                         query_value(request.path, "error")});
    }
    return reports;
  }

  // Two reports of the clip in a row show its time moving on.
  bool time_advanced(const std::string& clip) const {
    double last = 0;
    for (const auto& report : play_reports()) {
      if (report.clip != clip) continue;
      if (last > 0 && report.time > last) return true;
      last = report.time;
    }
    return false;
  }
};

TEST_F(MediaTest, H264AndHevcClipsOnTheServicePagePlay) {
  for (const char* variable : {"SERVICE_CLIP", "SERVICE_HEVC_CLIP"}) {
    const char* clip = std::getenv(variable);
    ASSERT_TRUE(clip != nullptr && *clip != '\0')
        << "the service world has no " << variable << ": GStreamer's x264enc or x265enc is missing";
  }
  auto& program = launch({});
  const auto window = start_signed_out(program);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(press_place(window, Place::video));
  for (const char* clip : {"h264", "hevc"}) {
    EXPECT_TRUE(eventually([&] { return time_advanced(clip); }, 20s)) << "the " << clip << " clip's time did not advance";
  }
  for (const auto& report : play_reports()) {
    EXPECT_EQ(report.error, "") << "the " << report.clip << " clip failed with media error " << report.error;
    if (!report.error.empty()) break;
  }
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace desktop
