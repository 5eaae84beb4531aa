/*
 * Checks what happens when a page fails to load or its process dies: a failure is sorted into a
 * reason or left alone, the reason and a retry target go into the offline page's address, and
 * retries wait ever longer. Separate tests cover the limit on reloads after process deaths and the
 * memory limit. Times and memory sizes are passed in as arguments, so nothing here sleeps or
 * depends on the machine.
 */
#include "webhost/load_recovery.h"

#include <gtest/gtest.h>

#include <chrono>

namespace webhost {
namespace {

using Kind = fw::LoadFailure::Kind;
using namespace std::chrono_literals;

constexpr const char* home = "https://www.icloud.com/photos";

// The status stays 0 unless a case is about an HTTP answer.
fw::LoadFailure failure(Kind kind, std::string url, int status = 0) {
  fw::LoadFailure failure;
  failure.kind = kind;
  failure.url = std::move(url);
  failure.http_status = status;
  return failure;
}

TEST(OfflineReasonTest, EachFailureOfTheServiceGetsItsPlainWords) {
  struct Case {
    fw::LoadFailure failure;
    // Without a network, an unreachable host is reported as no connection; an unresolved name
    // gives that reason either way.
    bool network;
    // Empty means no offline page is due for this failure.
    std::optional<OfflineReason> reason;
  };
  const Case cases[] = {
      {failure(Kind::name_not_resolved, home), true, OfflineReason::no_connection},
      {failure(Kind::name_not_resolved, home), false, OfflineReason::no_connection},
      {failure(Kind::unreachable, home), true, OfflineReason::unreachable},
      {failure(Kind::unreachable, home), false, OfflineReason::no_connection},
      {failure(Kind::other, "https://idmsa.apple.com/signin"), true, OfflineReason::unreachable},
      {failure(Kind::untrusted, home), true, OfflineReason::untrusted},
      // A 5xx answer counts for the start page only, whatever its query.
      {failure(Kind::server_error, home, 503), true, OfflineReason::unreachable},
      {failure(Kind::server_error, "https://WWW.icloud.com/photos?x=1", 500), true,
       OfflineReason::unreachable},
      {failure(Kind::server_error, "https://www.icloud.com/mail", 502), true, std::nullopt},
      {failure(Kind::server_error, "https://www.icloud.com.cn/photos", 502), true, std::nullopt},
      // Only web pages: our own pages and other schemes keep the engine's handling.
      {failure(Kind::other, "lumenbox://localhost/index.html"), true, std::nullopt},
      {failure(Kind::unreachable, "about:blank"), true, std::nullopt},
      {failure(Kind::unreachable, ""), true, std::nullopt},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the trace tells which of them failed.
    SCOPED_TRACE(c.failure.url + " kind " + std::to_string(static_cast<int>(c.failure.kind)));
    EXPECT_EQ(offline_reason_for(c.failure, home, c.network), c.reason);
  }
  EXPECT_EQ(offline_reason_text(OfflineReason::no_connection), "No internet connection");
  EXPECT_EQ(offline_reason_text(OfflineReason::unreachable), "The service could not be reached");
  EXPECT_EQ(offline_reason_text(OfflineReason::untrusted), "The service's certificate is not trusted");
}

TEST(OfflineReasonTest, RetryGoesToTheFailedServicePageElseHome) {
  // The fragment must survive, so that a retry returns to the same view.
  EXPECT_EQ(retry_target("https://www.icloud.com/photos/#/library", home),
            "https://www.icloud.com/photos/#/library");
  EXPECT_EQ(retry_target("https://icloud.com.cn/photos", home), "https://icloud.com.cn/photos");
  // The sign-in host can earn an offline reason above, yet a retry starts again from home instead
  // of the middle of a sign-in.
  EXPECT_EQ(retry_target("https://idmsa.apple.com/appleauth/auth", home), home);
  // The host decides, not a matching name in the path; the next case shows that the scheme counts
  // as well.
  EXPECT_EQ(retry_target("https://elsewhere.example/www.icloud.com", home), home);
  EXPECT_EQ(retry_target("javascript://www.icloud.com/%0aalert(1)", home), home);
  EXPECT_EQ(retry_target("", home), home);
}

TEST(OfflineReasonTest, PausesStartAtTwoSecondsDoubleAndStopGrowingAtAMinute) {
  // The pause is 2 s doubled once per attempt: attempt 4 gives 32 s, and attempt 5 would give 64 s
  // but is held at 60 s.
  const std::chrono::milliseconds expected[] = {2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  for (unsigned attempt = 0; attempt < std::size(expected); ++attempt)
    EXPECT_EQ(retry_pause(attempt), expected[attempt]) << "attempt " << attempt;
  EXPECT_EQ(retry_pause(1000), 60s);
  // The largest unsigned value shows that the doubling cannot overflow into a short pause.
  EXPECT_EQ(retry_pause(~0u), 60s);
}

TEST(OfflinePageTest, TheAddressCarriesItsLineButtonAndTargetEscaped) {
  // The target has its own query, so its separators must be escaped: a=1&b=2 becomes a%3D1%26b%3D2
  // and stays inside the one target parameter.
  const std::string url = offline_page_url(OfflineReason::untrusted, "https://www.icloud.com/photos?a=1&b=2");
  EXPECT_EQ(url,
            "lumenbox://localhost/offline.html?reason=The%20service%27s%20certificate%20is%20not%20trusted"
            "&action=Retry&target=https%3A%2F%2Fwww.icloud.com%2Fphotos%3Fa%3D1%26b%3D2&lang=en&auto=1"
            "&hint=Lumenbox%20tries%20again%20by%20itself.");
  EXPECT_TRUE(is_offline_page(url));
  const std::string stopped = offline_page_url(OfflineReason::page_stopped, home);
  EXPECT_NE(stopped.find("action=Reload"), std::string::npos);
  // A stopped page waits for the user, so its address lacks the flag for automatic retries.
  EXPECT_EQ(stopped.find("auto=1"), std::string::npos);
  EXPECT_TRUE(is_offline_page("lumenbox://localhost/offline.html"));
  // A bare prefix match would wrongly accept this longer path.
  EXPECT_FALSE(is_offline_page("lumenbox://localhost/offline.html.evil"));
  EXPECT_FALSE(is_offline_page("lumenbox://localhost/index.html"));
  EXPECT_FALSE(is_offline_page(home));
}

TEST(ProcessDeathsTest, TheThirdDeathWithinAMinuteStopsTheReloads) {
  // This record is used to the end of the test: at 71 s the deaths at 0 s and 10 s are 71 s and 61
  // s old and no longer count.
  ProcessDeaths deaths;
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_TRUE(reload_after_death(deaths, start));
  EXPECT_TRUE(reload_after_death(deaths, start + 10s));
  EXPECT_FALSE(reload_after_death(deaths, start + 20s));

  // Deaths a minute apart never add up.
  ProcessDeaths spread;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(reload_after_death(spread, start + i * 61s)) << i;

  // Once the old ones age out of the minute, reloads resume.
  EXPECT_TRUE(reload_after_death(deaths, start + 71s));
}

TEST(MemoryLimitTest, TwoGibibytesOrAQuarterOfASmallerMachine) {
  constexpr std::uint64_t gib = 1024ull * 1024 * 1024;
  // A quarter would be 16 GiB here, so the cap applies; at 8 GiB the quarter and the cap meet at
  // 2048 MiB, and below that the quarter rules.
  EXPECT_EQ(web_process_memory_limit_mib(64 * gib), 2048u);
  EXPECT_EQ(web_process_memory_limit_mib(8 * gib), 2048u);
  EXPECT_EQ(web_process_memory_limit_mib(4 * gib), 1024u);
  EXPECT_EQ(web_process_memory_limit_mib(2 * gib), 512u);
}

}  // namespace
}  // namespace webhost
