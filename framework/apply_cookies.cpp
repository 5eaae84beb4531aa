/*
 * Stores a list of cookies one at a time, each begun by the reply to the one before, and hands the
 * tally of successes and failures to the callback.
 */
#include "framework/apply_cookies.h"

#include <utility>

namespace fw {

namespace {

struct ApplyRun {
  std::shared_ptr<CookieManager> manager;
  std::vector<BrowserCookie> cookies;
  std::function<void(ApplyReport)> done;
  ApplyReport report;
  std::size_t next = 0;
};

void apply_next(const std::shared_ptr<ApplyRun>& run) {
  // An empty list ends here at once, with no failures reported.
  if (run->next == run->cookies.size()) {
    auto done = std::move(run->done);
    if (done) done(std::move(run->report));
    return;
  }
  run->manager->add_or_update(run->cookies[run->next], [run](Status status) {
    // The index advances only on the reply, so until then it names the cookie in flight.
    const BrowserCookie& cookie = run->cookies[run->next++];
    if (status)
      ++run->report.accepted;
    else
      run->report.failures.push_back(cookie.name + ": " + status.error());
    apply_next(run);
  });
}

}  // namespace

void apply_cookies(std::shared_ptr<CookieManager> manager, std::vector<BrowserCookie> cookies,
                   std::function<void(ApplyReport)> done) {
  auto run = std::make_shared<ApplyRun>();
  run->manager = std::move(manager);
  run->cookies = std::move(cookies);
  run->done = std::move(done);
  apply_next(run);
}

}  // namespace fw
