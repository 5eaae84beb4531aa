/*
 * Writes cookies as a JSON array of flat objects and reads such text back without building a
 * document tree. parse_cookies hands the text to nlohmann's SAX parser, whose events drive
 * CookieListReader: key chooses the field for the next value, the value callbacks fill it, and
 * end_object appends the cookie once every field was seen. A callback that returns false stops the
 * parse, and then no cookies are handed out, not even those already read. The reader takes its
 * keys from field_keys while serialize_cookies spells them itself, so the two must change
 * together.
 */
#include "webhost/session/cookie_json.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace webhost::session {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The order must match field_keys, because field_for_key casts an index of that table to Field:
// "domain" is found at index 3 and becomes Field::domain. The same number is the field's bit in
// seen_.
enum class Field { url, name, value, domain, path, secure, http_only, expiration_date, same_site };
constexpr std::size_t field_count = 9;

constexpr std::array<std::string_view, field_count> field_keys = {
    "url", "name", "value", "domain", "path", "secure", "httpOnly", "expirationDate", "sameSite"};

std::optional<Field> field_for_key(std::string_view key) {
  for (std::size_t i = 0; i < field_count; ++i) {
    if (field_keys[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// Null for the two flags and the expiry, so a string given for one of them, such as "secure":
// "true", falls through to scalar() and is refused.
std::string* text_field(StoredCookie& cookie, Field field) {
  switch (field) {
    case Field::url:
      return &cookie.url;
    case Field::name:
      return &cookie.name;
    case Field::value:
      return &cookie.value;
    case Field::domain:
      return &cookie.domain;
    case Field::path:
      return &cookie.path;
    case Field::same_site:
      return &cookie.same_site;
    default:
      return nullptr;
  }
}

// Builds the list straight from the parser's events, so duplicate keys and
// wrong types are seen before anything collapses them.
class CookieListReader final : public nlohmann::json_sax<json> {
 public:
  std::vector<StoredCookie> take() && { return std::move(cookies_); }
  bool complete() const { return level_ == Level::done; }

  bool null() override { return scalar(); }
  bool boolean(bool value) override {
    if (!ignoring()) {
      if (expected_ == Field::secure) return store([&] { cookie_.secure = value; });
      if (expected_ == Field::http_only) return store([&] { cookie_.http_only = value; });
    }
    return scalar();
  }
  bool number_integer(number_integer_t value) override {
    if (!ignoring() && expected_ == Field::expiration_date)
      return store([&] { cookie_.expiration_date = value; });
    return scalar();
  }
  bool number_unsigned(number_unsigned_t value) override {
    // The parser reports integers without a minus sign here, and the bound keeps the cast from
    // overflowing: 9223372036854775807 is stored, 9223372036854775808 goes to scalar() and ends
    // the parse.
    if (!ignoring() && expected_ == Field::expiration_date &&
        value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return store([&] { cookie_.expiration_date = static_cast<std::int64_t>(value); });
    return scalar();
  }
  // Fractions, exponents and integers beyond 64 bits all arrive here.
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (!ignoring() && expected_) {
      if (std::string* target = text_field(cookie_, *expected_))
        return store([&] { *target = std::move(value); });
    }
    return scalar();
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (ignoring()) return open_ignored();
    if (level_ != Level::in_array) return false;
    level_ = Level::in_cookie;
    cookie_ = StoredCookie{};
    seen_.reset();
    return true;
  }
  bool key(string_t& key) override {
    // Keys inside a skipped value are not looked up, so a nested "url" neither fills a field nor
    // counts as a duplicate.
    if (skip_depth_ > 0) return true;
    if (level_ != Level::in_cookie) return false;
    expected_ = field_for_key(key);
    if (!expected_) {
      ignore_next_ = true;
      return true;
    }
    auto index = static_cast<std::size_t>(*expected_);
    if (seen_.test(index)) return false;
    seen_.set(index);
    return true;
  }
  bool end_object() override {
    if (skip_depth_ > 0) return close_ignored();
    // The bits are set when a key arrives, not its value; that suffices because a value of the
    // wrong type has already stopped the parse.
    if (level_ != Level::in_cookie || !seen_.all()) return false;
    cookies_.push_back(std::move(cookie_));
    level_ = Level::in_array;
    return true;
  }
  bool start_array(std::size_t) override {
    if (ignoring()) return open_ignored();
    if (level_ != Level::before) return false;
    level_ = Level::in_array;
    return true;
  }
  bool end_array() override {
    if (skip_depth_ > 0) return close_ignored();
    if (level_ != Level::in_array) return false;
    level_ = Level::done;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Level { before, in_array, in_cookie, done };

  bool ignoring() const { return ignore_next_ || skip_depth_ > 0; }

  template <class Assign>
  bool store(Assign assign) {
    assign();
    // Without this, a string following a cookie in the array, as in [{…}, "x"], could still be
    // taken as the value of that cookie's last key instead of being refused.
    expected_.reset();
    return true;
  }
  // A scalar is only welcome as (part of) the value of an unknown key.
  bool scalar() {
    if (skip_depth_ > 0) return true;
    if (!ignore_next_) return false;
    ignore_next_ = false;
    return true;
  }
  bool open_ignored() {
    // From here the depth alone marks what is skipped. For "x": [1, {"url": 2}] it goes 1, 2, 1,
    // 0, and at 0 the next key is again read as one of the cookie's own.
    ignore_next_ = false;
    ++skip_depth_;
    return true;
  }
  bool close_ignored() {
    --skip_depth_;
    return true;
  }

  Level level_ = Level::before;
  StoredCookie cookie_;
  std::bitset<field_count> seen_;
  std::optional<Field> expected_;
  bool ignore_next_ = false;
  std::size_t skip_depth_ = 0;
  std::vector<StoredCookie> cookies_;
};

// nlohmann's UTF-8 errors name the offending byte ("… at index 6: 0xFF",
// "… incomplete UTF-8 string; last byte: 0xC3"), which is a byte of a cookie.
constexpr int invalid_utf8_error = 316;
constexpr std::string_view invalid_utf8_text = "invalid UTF-8 in a cookie";

// Keeps the exception id and the first clause: details follow a ';' or ':'.
std::string without_quoted_bytes(std::string_view message) {
  // The search starts at the bracket that closes the exception id, so the id is kept whole.
  // Without a bracket it starts at the beginning, and without a ';' or ':' the whole message is
  // kept.
  std::size_t id_end = message.find(']');
  std::size_t cut = message.find_first_of(";:", id_end == std::string_view::npos ? 0 : id_end);
  return std::string(message.substr(0, cut));
}

}  // namespace

fw::Result<std::string> serialize_cookies(const std::vector<StoredCookie>& cookies) {
  // The ordered type keeps the keys as inserted, where plain json would sort them. Starting from
  // an explicit array makes an empty list come out as "[]" and not "null".
  ordered_json list = ordered_json::array();
  for (const StoredCookie& cookie : cookies) {
    list.push_back(ordered_json{{"url", cookie.url},
                                {"name", cookie.name},
                                {"value", cookie.value},
                                {"domain", cookie.domain},
                                {"path", cookie.path},
                                {"secure", cookie.secure},
                                {"httpOnly", cookie.http_only},
                                {"expirationDate", cookie.expiration_date},
                                {"sameSite", cookie.same_site}});
  }
  try {
    return list.dump(2);
  } catch (const ordered_json::exception& e) {
    if (e.id == invalid_utf8_error) return fw::Error{std::string(invalid_utf8_text)};
    return fw::Error{without_quoted_bytes(e.what())};
  }
}

std::optional<std::vector<StoredCookie>> parse_cookies(std::string_view text) {
  // The parser takes a NUL byte for the end of the input; valid JSON text
  // never holds one, so anything after it would slip through unseen.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  CookieListReader reader;
  bool parsed = false;
  try {
    parsed = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                             /*strict=*/true);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!parsed || !reader.complete()) return std::nullopt;
  return std::move(reader).take();
}

}  // namespace webhost::session
