/*
 * Checks the JSON form of the stored cookies in both directions. The writer is held to one exact
 * layout and fails on text that is not UTF-8, without repeating that text. The reader takes any
 * layout of valid JSON but gives back either the complete list or nothing. The reader's cases are
 * mostly built by swapping one member of a valid record, so each differs from good input in a
 * single point.
 */
#include "webhost/session/cookie_json.h"

#include <gtest/gtest.h>

#include "session_test_world.h"

namespace webhost::session {
namespace {

using session_test::sample_cookie;

// A valid record with `field` swapped for `replacement` (the whole member text).
std::string record_with(const std::string& field, const std::string& replacement) {
  std::string record =
      R"({"url":"https://icloud.com/","name":"n","value":"v","domain":".icloud.com","path":"/",)"
      R"("secure":true,"httpOnly":false,"expirationDate":1900000000,"sameSite":"lax"})";
  // The quotes around the field keep the search on a whole key. The member ends at the next comma
  // or, for the last one (sameSite), at the closing brace, which works because no value in the
  // record holds either character. The field must exist: otherwise start is npos and replace
  // throws std::out_of_range.
  std::size_t start = record.find("\"" + field + "\"");
  std::size_t end = record.find_first_of(",}", start);
  return record.replace(start, end - start, replacement);
}

// Swapping name for itself leaves the record as it is, so this is the unchanged record in an
// array.
const std::string valid = "[" + record_with("name", R"("name":"n")") + "]";

// Compares whole strings, so key order, two-space indentation and the absence of a final newline
// are all fixed here.
TEST(CookieJson, WritesTheExactLayout) {
  EXPECT_EQ(serialize_cookies({}).value(), "[]");

  StoredCookie cookie{"https://www.icloud.com/p", "X-APPLE-WEBAUTH-TOKEN", "a\"b\\c\n\x01 \xC3\xA9",
                      ".icloud.com", "/p", false, true, -42, "no_restriction"};
  EXPECT_EQ(serialize_cookies({cookie}).value(),
            "[\n"
            "  {\n"
            "    \"url\": \"https://www.icloud.com/p\",\n"
            "    \"name\": \"X-APPLE-WEBAUTH-TOKEN\",\n"
            "    \"value\": \"a\\\"b\\\\c\\n\\u0001 \xC3\xA9\",\n"
            "    \"domain\": \".icloud.com\",\n"
            "    \"path\": \"/p\",\n"
            "    \"secure\": false,\n"
            "    \"httpOnly\": true,\n"
            "    \"expirationDate\": -42,\n"
            "    \"sameSite\": \"no_restriction\"\n"
            "  }\n"
            "]");

  std::string two = serialize_cookies({sample_cookie("a", "1"), sample_cookie("b", "2")}).value();
  // Each record takes 11 lines, nine members and two braces; two records and the two brackets make
  // 24 lines, with no newline after the last.
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 23);  // 24 lines
  EXPECT_NE(two.find("\n  },\n  {\n    \"url\""), std::string::npos);
  EXPECT_TRUE(two.ends_with("\n  }\n]"));
}

// Cookie values are credentials and error texts may be shown or logged, so the message may hold
// neither the readable part of the value nor its bad bytes, raw or as hex digits in either case.
TEST(CookieJson, SerialiserErrorNeverQuotesTheValue) {
  struct Case {
    const char* value;
    std::vector<const char*> leaks;
  } cases[] = {
      {"secret\xFF\xFEtoken", {"FF", "ff", "FE", "fe", "secret", "token", "\xFF", "\xFE"}},
      // A sequence cut off at the end of the value.
      {"secret\xC3", {"C3", "c3", "secret", "\xC3"}},
  };
  for (const Case& c : cases) {
    auto written = serialize_cookies({sample_cookie("n", c.value)});
    ASSERT_FALSE(written.ok()) << c.value;
    EXPECT_NE(written.error().find("invalid UTF-8"), std::string::npos) << written.error();
    for (const char* leak : c.leaks)
      EXPECT_EQ(written.error().find(leak), std::string::npos) << written.error();
  }
}

TEST(CookieJson, RoundTrip) {
  // Covers the extremes of the fields: text that needs escaping, a record whose strings are all
  // empty, and both ends of the int64 range, which a detour through a double would not bring back
  // exactly.
  std::vector<StoredCookie> list{sample_cookie("a", "\xE2\x82\xAC \"q\" \\ \t"),
                                 StoredCookie{"", "", "", "", "", false, false,
                                              std::numeric_limits<std::int64_t>::min(), ""},
                                 sample_cookie("c", "3", "apple.com.cn")};
  list[2].expiration_date = std::numeric_limits<std::int64_t>::max();
  list.push_back(sample_cookie("d", "4"));
  list[3].expiration_date = 253'402'300'799;  // 9999-12-31T23:59:59Z
  EXPECT_EQ(parse_cookies(serialize_cookies(list).value()), list);
}

TEST(CookieJson, ReadsAnyLayoutAndIgnoresUnknownKeys) {
  // These are the fields of the record in record_with; each layout below must lead to this same
  // cookie.
  const StoredCookie expected{"https://icloud.com/", "n", "v", ".icloud.com", "/", true, false,
                              1'900'000'000, "lax"};
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"compact", valid},
      {"white space everywhere", " \t\r\n[ \n{ \"sameSite\" : \"lax\" , \"expirationDate\":1900000000,"
                                 "\"httpOnly\":false,\"secure\":true,\"path\":\"/\",\"domain\":\".icloud.com\","
                                 "\"value\":\"v\",\"name\":\"n\",\"url\":\"https://icloud.com/\"}\n] \n\t"},
      {"unknown keys of any kind, repeated",
       "[" + record_with("url", R"("extra":{"a":[1,{"b":null}],"url":5},"extra":[],"x":1.5,"url":"https://icloud.com/")") + "]"},
      {"escaped key", "[" + record_with("name", R"("n\u0061me":"n")") + "]"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_cookies(c.text);
    ASSERT_TRUE(parsed) << c.why;
    EXPECT_EQ(*parsed, std::vector<StoredCookie>{expected}) << c.why;
  }
  // An empty array is a valid file with no cookies, so the result is an empty list and not the
  // empty optional that marks a rejected file.
  EXPECT_EQ(parse_cookies(" [ ] "), std::vector<StoredCookie>{});
  EXPECT_EQ(parse_cookies("[" + record_with("expirationDate", R"("expirationDate":-0)") + "]")->at(0).expiration_date, 0);
}

// Expiry must be written as a plain integer: 1900000000.0 and 19e8 are refused although both equal
// a whole number. The two range cases lie exactly one beyond the int64 limits that RoundTrip
// accepts.
TEST(CookieJson, RejectsTheWholeFileOnAnyViolation) {
  struct Case {
    const char* why;
    // A std::string and not a C string, because two of the cases hold a NUL and the text behind it
    // must reach the parser.
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"white space only", "  \n"},
      {"not an array", "{}"},
      {"scalar", "1"},
      {"array of scalars", "[1]"},
      {"nested array", "[[]]"},
      {"trailing text", valid + " x"},
      {"second array", valid + "[]"},
      {"trailing comma", "[" + record_with("name", R"("name":"n")") + ",]"},
      {"comment", "/* c */" + valid},
      {"unterminated", valid.substr(0, valid.size() - 1)},
      {"one valid, one broken", "[" + record_with("name", R"("name":"n")") + "," +
                                    record_with("expirationDate", R"("expirationDate":1.5)") + "]"},
      {"fraction", "[" + record_with("expirationDate", R"("expirationDate":1900000000.0)") + "]"},
      {"exponent", "[" + record_with("expirationDate", R"("expirationDate":19e8)") + "]"},
      {"beyond int64", "[" + record_with("expirationDate", R"("expirationDate":9223372036854775808)") + "]"},
      {"below int64", "[" + record_with("expirationDate", R"("expirationDate":-9223372036854775809)") + "]"},
      {"expiry as text", "[" + record_with("expirationDate", R"("expirationDate":"1")") + "]"},
      {"missing sameSite", "[" + record_with("sameSite", R"("other":"lax")") + "]"},
      {"duplicate name", "[" + record_with("name", R"("name":"n","name":"m")") + "]"},
      {"duplicate of same value", "[" + record_with("secure", R"("secure":true,"secure":true)") + "]"},
      {"null value", "[" + record_with("value", R"("value":null)") + "]"},
      {"number as name", "[" + record_with("name", R"("name":1)") + "]"},
      {"text as flag", "[" + record_with("secure", R"("secure":"true")") + "]"},
      {"flag as number", "[" + record_with("httpOnly", R"("httpOnly":0)") + "]"},
      {"object as path", "[" + record_with("path", R"("path":{})") + "]"},
      {"array as url", "[" + record_with("url", R"("url":["x"])") + "]"},
      {"invalid UTF-8", "[" + record_with("value", "\"value\":\"\xFF\"") + "]"},
      {"lone surrogate", "[" + record_with("value", R"("value":"\ud800")") + "]"},
      {"raw control character", "[" + record_with("value", "\"value\":\"a\nb\"") + "]"},
      {"NUL after the array", valid + std::string(1, '\0') + "garbage"},
      {"NUL inside a text", "[" + record_with("value", std::string("\"value\":\"a") + '\0' + "\"") + "]"},
  };
  // One bad record discards the good one beside it too, so a caller never takes part of a file for
  // the whole list.
  for (const Case& c : cases) EXPECT_FALSE(parse_cookies(c.text)) << c.why;
}

}  // namespace
}  // namespace webhost::session
