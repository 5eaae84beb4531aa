/*
 * Computes the figures and texts shown for downloads, keeping no state of its own. The caller
 * feeds byte counts to add_sample, which updates the caller's TransferRate, and copies the
 * resulting speed into a DownloadProgress. From that, progress_notification builds the title and
 * body using the size and time formatters, while combined_progress merges several downloads into
 * one share. Templates are translated first and filled afterwards, so translators can move the
 * placeholders.
 */
#include "webhost/download_progress.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "framework/i18n.h"

namespace webhost {

namespace {

// Every text a running or stopped download shows, in one place; "{name}"
// and the like are filled in by `fill`. Texts that count take their plural
// form from the catalogue (ngettext) where they are shown.
constexpr const char* text_downloading = N_("Downloading {name}");
// TRANSLATORS: a running download's sizes, e.g. "12.5 MB of 1.2 GB".
constexpr const char* text_of_total = N_("{received} of {total}");
// TRANSLATORS: a running download's sizes, then its time left.
constexpr const char* text_with_time_left = N_("{sizes} — {time_left}");
// TRANSLATORS: a running download's size, then its speed, e.g. "12.5 MB — 2.1 MB/s".
constexpr const char* text_with_speed = N_("{sizes} — {speed}/s");
// TRANSLATORS: hours and minutes of a download's time left, e.g. "2 h 5 min left".
constexpr const char* text_hours_minutes_left = N_("{hours} h {minutes} min left");
constexpr const char* text_cancelled_title = N_("{title} download cancelled");
constexpr const char* text_cancelled_body = N_("{name} was not saved");
constexpr const char* text_cancel = N_("Cancel");
// The first line is the failure's own text, the second the engine's reason.
constexpr const char* text_failed_with_reason = "{text}\n{reason}";

// The form ngettext chose for `n`, with "{n}" filled in.
std::string counted(const char* form, std::uint64_t n) { return fw::fill(form, "n", std::to_string(n)); }
// Only selects the plural form, in the type ngettext takes; the number printed comes from the full
// 64-bit value.
unsigned long plural_of(std::uint64_t n) { return static_cast<unsigned long>(n); }

// Looks the text up at the time of use; N_ on the constants above only marks them for the
// catalogue.
std::string tr(const char* text) { return fw::translated(text); }

// Replaces each "{key}" in one pass from left to right. Inserted values are not scanned again, so
// a file named "{total}.zip" keeps its name.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    // An opening brace that is never closed ends the search; the rest of the text is appended
    // unchanged after the loop.
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const std::string_view key = text.substr(open + 1, close - open - 1);
    bool found = false;
    for (const auto& [name, value] : values) {
      if (name == key) {
        out += value;
        found = true;
        break;
      }
    }
    // An unknown key stays visible with its braces, so a mistake in a template or translation
    // loses no text.
    if (!found) out.append(text.substr(open, close - open + 1));
    at = close + 1;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::string one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Weight of the newest sample in the smoothed speed.
constexpr double rate_smoothing = 0.3;

}  // namespace

// Below 1000 the exact count is shown; from there on, one decimal, so 1000 gives "1.0 kB". The
// largest 64-bit count is about 18.4 EB, so the unit list covers the whole range.
std::string format_size(std::uint64_t bytes) {
  if (bytes < 1000) return counted(ngettext("{n} byte", "{n} bytes", plural_of(bytes)), bytes);
  static constexpr const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Rounded as shown, so 999.96 kB reads "1.0 MB", not "1000.0 kB".
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  return one_decimal(value) + " " + units[unit];
}

// Anything under one second counts as 1, so "0 seconds left" never appears. Rounding can carry
// into the next unit: 59.2 becomes 60 and reads "1 minute left", and 3570 seconds round to 60
// minutes and read "1 hour left". 3900 seconds give 65 minutes, shown as 1 h 5 min.
std::string format_time_left(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::ceil(std::max(seconds, 1.0)));
  if (whole < 60) {
    return counted(ngettext("{n} second left", "{n} seconds left", plural_of(whole)), whole);
  }
  const std::uint64_t minutes = (whole + 30) / 60;  // the nearest minute
  if (minutes < 60) {
    return counted(ngettext("{n} minute left", "{n} minutes left", plural_of(minutes)), minutes);
  }
  const std::uint64_t hours = minutes / 60;
  const std::uint64_t rest = minutes % 60;
  if (rest == 0) {
    return counted(ngettext("{n} hour left", "{n} hours left", plural_of(hours)), hours);
  }
  return fill(tr(text_hours_minutes_left), {{"hours", std::to_string(hours)}, {"minutes", std::to_string(rest)}});
}

// The first sample only sets the starting point, the second gives the first speed, and later ones
// are blended in: at 1000 bytes/s, a new interval at 2000 gives 0.7 * 1000 + 0.3 * 2000 = 1300. If
// the byte count falls, the speed is kept and measuring restarts from the lower count.
void add_sample(TransferRate& rate, double seconds, std::uint64_t bytes) {
  if (rate.last_seconds && seconds > *rate.last_seconds && bytes >= rate.last_bytes) {
    const double now = static_cast<double>(bytes - rate.last_bytes) / (seconds - *rate.last_seconds);
    rate.bytes_per_second =
        rate.bytes_per_second ? (1 - rate_smoothing) * *rate.bytes_per_second + rate_smoothing * now : now;
  }
  // A sample with no time gone by is not stored, so its bytes count towards the next interval
  // instead of being lost.
  if (!rate.last_seconds || seconds > *rate.last_seconds) {
    rate.last_seconds = seconds;
    rate.last_bytes = bytes;
  }
}

// Nothing for an unknown or zero total, which also avoids a division by zero. The fraction is cut
// off, so 999 of 1000 bytes gives 99, and a count beyond the total is held at 100.
std::optional<int> progress_percent(const DownloadProgress& progress) {
  if (!progress.total_bytes || *progress.total_bytes == 0) return std::nullopt;
  const double share = static_cast<double>(progress.received_bytes) / static_cast<double>(*progress.total_bytes);
  return static_cast<int>(std::clamp(share * 100.0, 0.0, 100.0));
}

DownloadNotification progress_notification(const DownloadProgress& progress) {
  DownloadNotification texts;
  texts.title = fill(tr(text_downloading), {{"name", progress.name}});
  // A total smaller than what has already arrived is treated as unknown; otherwise the unsigned
  // subtraction below would wrap round to a huge remainder.
  const bool known_total = progress.total_bytes && *progress.total_bytes >= progress.received_bytes;
  const std::string sizes =
      known_total ? fill(tr(text_of_total), {{"received", format_size(progress.received_bytes)},
                                         {"total", format_size(*progress.total_bytes)}})
                  : format_size(progress.received_bytes);
  // Without a positive speed there is nothing to divide by, so only the sizes are shown.
  const bool moving = progress.bytes_per_second && *progress.bytes_per_second > 0;
  if (!moving) {
    texts.body = sizes;
  } else if (known_total) {
    // With 1 MB of 3 MB received at 500000 bytes/s, 2000000 bytes remain and the text says "4
    // seconds left".
    const double left = static_cast<double>(*progress.total_bytes - progress.received_bytes);
    texts.body = fill(tr(text_with_time_left),
                      {{"sizes", sizes}, {"time_left", format_time_left(left / *progress.bytes_per_second)}});
  } else {
    const auto speed = static_cast<std::uint64_t>(*progress.bytes_per_second);
    texts.body = fill(tr(text_with_speed), {{"sizes", sizes}, {"speed", format_size(speed)}});
  }
  return texts;
}

DownloadNotification cancelled_notification(std::string_view app_title, std::string_view name) {
  return {fill(tr(text_cancelled_title), {{"title", std::string(app_title)}}),
          fill(tr(text_cancelled_body), {{"name", std::string(name)}})};
}

DownloadNotification failed_notification(std::string_view app_title,
                                         const std::optional<std::filesystem::path>& path,
                                         std::string_view reason) {
  DownloadNotification texts = download_notification(app_title, path, false);
  // Without a reason the usual failure text stands alone, with no empty second line.
  if (!reason.empty())
    texts.body = fill(text_failed_with_reason, {{"text", texts.body}, {"reason", std::string(reason)}});
  return texts;
}

std::string cancel_label() { return tr(text_cancel); }

// Weighs downloads by size instead of averaging their shares: 50 of 100 bytes and 100 of 300 bytes
// give 150 / 400 = 0.375.
std::optional<double> combined_progress(const std::vector<DownloadProgress>& running) {
  double received = 0;
  double total = 0;
  for (const auto& download : running) {
    if (!download.total_bytes || *download.total_bytes == 0) continue;
    // Capped at its own total, so a download that overruns cannot make up for bytes others still
    // lack or push the share above 1.
    received += static_cast<double>(std::min(download.received_bytes, *download.total_bytes));
    total += static_cast<double>(*download.total_bytes);
  }
  if (total <= 0) return std::nullopt;
  return received / total;
}

}  // namespace webhost
