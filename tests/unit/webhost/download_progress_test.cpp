// What a running download's notification and the dock say.
#include "webhost/download_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webhost::DownloadProgress;

TEST(DownloadProgressTexts, SizesAndTimesReadAsPeopleWriteThem) {
  const std::vector<std::pair<std::uint64_t, std::string>> sizes{
      {0, "0 bytes"},          {1, "1 byte"},         {999, "999 bytes"},
      {1000, "1.0 kB"},        {1536, "1.5 kB"},      {999'949, "999.9 kB"},
      {999'960, "1.0 MB"},     {12'345'678, "12.3 MB"}, {2'147'483'648ull, "2.1 GB"},
      {5'000'000'000'000ull, "5.0 TB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(webhost::format_size(bytes), text) << bytes;

  const std::vector<std::pair<double, std::string>> times{
      {0.2, "1 second left"}, {1, "1 second left"},      {12.1, "13 seconds left"},
      {59, "59 seconds left"}, {60, "1 minute left"},     {89, "1 minute left"},
      {90, "2 minutes left"},  {3599, "1 hour left"},     {3600, "1 hour left"},
      {3900, "1 h 5 min left"}, {7200, "2 hours left"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(webhost::format_time_left(seconds), text) << seconds;
}

TEST(DownloadProgressTexts, TheNotificationSaysSizesThenTimeLeftOrSpeed) {
  // The file's name is the same in every case, so it is set below: a name in
  // each case's record made GCC 12 at -O3 warn of an uninitialised string.
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::optional<double> speed;
    const char* body;
    std::optional<int> percent;
  };
  const Case cases[] = {
      // A length, no speed yet: only the sizes.
      {1'000'000, 4'000'000, std::nullopt, "1.0 MB of 4.0 MB", 25},
      // A length and a speed: the time left.
      {1'000'000, 4'000'000, 100'000.0, "1.0 MB of 4.0 MB — 30 seconds left", 25},
      // No length: what came, and how fast.
      {12'345'678, std::nullopt, 1'500'000.0, "12.3 MB — 1.5 MB/s", std::nullopt},
      {0, std::nullopt, std::nullopt, "0 bytes", std::nullopt},
      // More than the server said: no total that is plainly wrong, no share over 100.
      {5'000'000, 4'000'000, 100'000.0, "5.0 MB — 100.0 kB/s", 100},
      // A zero length is no length.
      {10, 0, std::nullopt, "10 bytes", std::nullopt},
  };
  for (const auto& test : cases) {
    const DownloadProgress progress{"big.zip", test.received, test.total, test.speed};
    const auto texts = webhost::progress_notification(progress);
    EXPECT_EQ(texts.title, "Downloading big.zip");
    EXPECT_EQ(texts.body, test.body);
    EXPECT_EQ(webhost::progress_percent(progress), test.percent) << test.body;
  }
}

TEST(DownloadProgressTexts, CancelledAndFailedSayWhatHappened) {
  const auto cancelled = webhost::cancelled_notification("Lumenbox", "big.zip");
  EXPECT_EQ(cancelled.title, "Lumenbox download cancelled");
  EXPECT_EQ(cancelled.body, "big.zip was not saved");
  const auto failed = webhost::failed_notification("Lumenbox", std::filesystem::path("/d/big.zip"),
                                                   "Connection terminated unexpectedly");
  EXPECT_EQ(failed.title, "Lumenbox download failed");
  EXPECT_EQ(failed.body, "Could not download big.zip\nConnection terminated unexpectedly");
  EXPECT_EQ(webhost::failed_notification("Lumenbox", std::nullopt, "").body, "Could not download file");
}

TEST(DownloadRate, TheSpeedFollowsTheBytesSmoothly) {
  webhost::TransferRate rate;
  webhost::add_sample(rate, 10.0, 0);
  EXPECT_FALSE(rate.bytes_per_second) << "one sample gives no speed";
  webhost::add_sample(rate, 11.0, 1'000'000);
  ASSERT_TRUE(rate.bytes_per_second);
  EXPECT_DOUBLE_EQ(*rate.bytes_per_second, 1'000'000);
  // A burst moves the figure only part of the way.
  webhost::add_sample(rate, 12.0, 3'000'000);
  EXPECT_GT(*rate.bytes_per_second, 1'000'000);
  EXPECT_LT(*rate.bytes_per_second, 2'000'000);
  // A sample from the same instant or from the past changes nothing.
  const double before = *rate.bytes_per_second;
  webhost::add_sample(rate, 12.0, 9'000'000);
  webhost::add_sample(rate, 11.5, 9'000'000);
  EXPECT_DOUBLE_EQ(*rate.bytes_per_second, before);
}

TEST(DownloadDock, SeveralDownloadsShowTheirSum) {
  using Running = std::vector<DownloadProgress>;
  EXPECT_FALSE(webhost::combined_progress({}));
  EXPECT_FALSE(webhost::combined_progress(Running{{"a", 500, std::nullopt, std::nullopt}}))
      << "no share of an unknown whole";
  EXPECT_DOUBLE_EQ(*webhost::combined_progress(Running{{"a", 100, 400, std::nullopt}}), 0.25);
  // 100 of 400 and 500 of 600: 600 of 1000; one without a length counts for nothing.
  EXPECT_DOUBLE_EQ(*webhost::combined_progress(Running{{"a", 100, 400, std::nullopt},
                                                       {"b", 500, 600, std::nullopt},
                                                       {"c", 9000, std::nullopt, std::nullopt}}),
                   0.6);
  EXPECT_DOUBLE_EQ(*webhost::combined_progress(Running{{"a", 900, 400, std::nullopt}}), 1.0);
}

}  // namespace
