// Versions by semantic-version rules, the endpoint's placeholders, and
// reading the release feed.
#include <gtest/gtest.h>

#include "traybase/updater/feed.h"
#include "traybase/updater/semver.h"

namespace traybase::updater {
namespace {

// Returns the sign of the comparison. A text that does not parse has already failed the test
// through EXPECT_TRUE, since the ASSERT macros cannot be used in a function that returns a value;
// 99 then only avoids reading an empty optional.
int order(const char* a, const char* b) {
  auto x = parse_version(a), y = parse_version(b);
  EXPECT_TRUE(x && y) << a << " " << b;
  return x && y ? compare_versions(*x, *y) : 99;
}

TEST(Semver, OrdersBySemanticVersionRules) {
  // Each sorts before the next (semver.org's own example, and numbers by value).
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                             "1.0.1", "1.2.0", "1.10.0", "2.0.7", "2.0.8-rc.1", "2.0.8", "10.0.0"};
  // The 15 versions give 14 neighbouring pairs, and each is compared in both directions so that an
  // order that is not symmetric shows up. Comparing as text would fail here: "1.10.0" would come
  // before "1.2.0", and "beta.11" before "beta.2".
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(order(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(order(ascending[i + 1], ascending[i]), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(order("2.0.7", "2.0.7"), 0);
  EXPECT_EQ(order("2.0.7+build.5", "2.0.7"), 0);  // build metadata does not count
  // The build part is also dropped after a pre-release: only `rc.1` is compared, so `+a` and `+b`
  // are equal.
  EXPECT_EQ(order("2.0.7-rc.1+a", "2.0.7-rc.1+b"), 0);
}

// The refused texts have missing or extra number parts, leading zeros, empty identifiers, stray
// characters or surrounding spaces. Nothing is trimmed or repaired first, so " 2.0.7" and "v2.0.7"
// fail although a version is inside them.
TEST(Semver, RefusesWhatIsNoSemanticVersion) {
  // The row of twenty nines is larger than an unsigned 64-bit number can hold, so it must be
  // refused and not wrapped to some small version.
  for (const char* text : {"", "2", "2.0", "2.0.7.1", "v2.0.7", "02.0.7", "2.00.7", "2.0.7-", "2.0.7-01",
                           "2.0.7-a..b", "2.0.7+", "2.0.x", " 2.0.7", "2.0.7 ", "-1.0.0", "2.0.7-ü",
                           "99999999999999999999.0.0", "../2.0.8"})
    EXPECT_FALSE(parse_version(text)) << text;
  // "2.0.8-0a.1" is the counterpart of the refused "2.0.7-01": a leading zero is wrong only in an
  // identifier made of digits alone, and `0a` has a letter. The last text shows that a hyphen may
  // stand inside build metadata.
  for (const char* text : {"0.0.0", "2.0.7", "2.0.8-rc.1", "2.0.8-0a.1", "2.0.8+20261214.sha-1"})
    EXPECT_TRUE(parse_version(text)) << text;
}

TEST(Endpoint, ReplacesEveryPlaceholderPlainAndPercentEncoded) {
  const Platform platform{"linux", "aarch64", "tar"};
  // Each plain placeholder stands in its own path segment, so a mix-up of two values would change
  // the result.
  EXPECT_EQ(expand_endpoint("https://r.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}/latest.json",
                            "2.0.7", platform),
            "https://r.example/linux/aarch64/tar/2.0.7/latest.json");
  // A URL library may have encoded the braces already, so `%7B%7B` has to work like `{{`, with hex
  // digits in either case. The plain `{{arch}}` at the end shows that both forms may occur in one
  // endpoint and that a value can be used twice.
  EXPECT_EQ(expand_endpoint("https://r.example/latest.json?v=%7B%7Bcurrent_version%7D%7D&t=%7B%7Btarget%7D%7D"
                            "&a=%7b%7barch%7d%7d&b=%7B%7Bbundle_type%7D%7D&again={{arch}}",
                            "2.0.7", platform),
            "https://r.example/latest.json?v=2.0.7&t=linux&a=aarch64&b=tar&again=aarch64");
  // An unknown name and a placeholder without its closing braces stay in the URL as written;
  // neither is an error.
  EXPECT_EQ(expand_endpoint("https://r.example/{{unknown}}/{{arch", "2.0.7", platform),
            "https://r.example/{{unknown}}/{{arch");
  // An empty bundle type is a value like the others: the placeholder goes away and the slash
  // before it stays.
  EXPECT_EQ(expand_endpoint("https://r.example/{{bundle_type}}", "2.0.7", Platform{"linux", "x86_64", ""}),
            "https://r.example/");
}

TEST(Endpoint, ThisBuildIsLinuxOnItsOwnMachineAndKeysGoFromNarrowToWide) {
  // The bundle type comes from the caller, while target and architecture come from the build. The
  // architecture is compared only on the two machines named below.
  const Platform platform = this_platform("deb");
  EXPECT_EQ(platform.target, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(platform.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(platform.arch, "aarch64");
#endif
  // The order matters to the feed reader, which takes the first key that has an entry: the key
  // with the bundle type comes first, the general one after it.
  EXPECT_EQ(platform_keys(Platform{"linux", "x86_64", "deb"}),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  // Without a bundle type there is just the general key, and no "linux-x86_64-" with a dangling
  // hyphen.
  EXPECT_EQ(platform_keys(Platform{"linux", "x86_64", ""}), (std::vector<std::string>{"linux-x86_64"}));
}

// The names release.sh gives the files it signs, for each machine and kind.
TEST(Endpoint, ReleaseFileNamesAreTheOnesAReleaseSigns) {
  struct Case {
    Platform platform;
    const char* version;
    const char* name;
  };
  // Archives keep the platform's own architecture name, while Debian packages use `amd64` and
  // `arm64`; a machine without such a mapping, as `riscv64`, keeps its name. In a package the
  // hyphen before a pre-release becomes a tilde, which Debian sorts before the finished version:
  // 2.1.0-beta.1 gives 2.1.0~beta.1. The hyphen in `+build-7` belongs to build metadata and stays.
  const Case cases[] = {
      {{"linux", "x86_64", "tar"}, "2.0.9", "lumenbox-2.0.9-linux-x86_64.tar.gz"},
      {{"linux", "aarch64", "tar"}, "2.1.0-beta.1", "lumenbox-2.1.0-beta.1-linux-aarch64.tar.gz"},
      {{"linux", "x86_64", "deb"}, "2.0.9", "lumenbox_2.0.9_amd64.deb"},
      {{"linux", "aarch64", "deb"}, "2.0.9", "lumenbox_2.0.9_arm64.deb"},
      {{"linux", "x86_64", "deb"}, "2.1.0-beta.1", "lumenbox_2.1.0~beta.1_amd64.deb"},
      {{"linux", "x86_64", "deb"}, "2.1.0+build-7", "lumenbox_2.1.0+build-7_amd64.deb"},
      {{"linux", "riscv64", "deb"}, "2.0.9", "lumenbox_2.0.9_riscv64.deb"},
  };
  for (const auto& c : cases) EXPECT_EQ(release_file_name(c.platform, "lumenbox", c.version), c.name);
}

TEST(Feed, ReadsTheDownloadOfThisPlatform) {
  // Narrow key first, as `platform_keys` returns them.
  const std::vector<std::string> keys = {"linux-x86_64-tar", "linux-x86_64"};
  struct Case {
    const char* what;
    const char* document;
    const char* url;  // the chosen download
  };
  // The first feed lists the wide key before the narrow one, so taking the first match in document
  // order would give the wrong URL. The later rows cover a feed without `platforms`, the date
  // spellings that are accepted (lower-case letters, a space as separator, fractions, a numeric
  // offset) and a member the reader does not know, which is ignored.
  const Case cases[] = {
      {"the narrow key wins", R"({"version":"2.0.8","notes":"n","pub_date":"2026-12-14T10:00:00Z","platforms":{
          "linux-x86_64":{"url":"https://h/wide","signature":"c2ln"},
          "linux-x86_64-tar":{"url":"https://h/tar","signature":"c2ln"},
          "linux-x86_64-deb":{"url":"https://h/deb","signature":"c2ln"}}})",
       "https://h/tar"},
      {"the wide key serves too", R"({"version":"2.0.8","platforms":{
          "linux-x86_64":{"url":"https://h/wide","signature":"c2ln"}}})",
       "https://h/wide"},
      {"one download at the top level", R"({"version":"2.0.8","url":"https://h/top","signature":"c2ln"})",
       "https://h/top"},
      {"a lower-case date", R"({"version":"2.0.8","pub_date":"2026-12-14t10:00:00z","url":"https://h/top",
          "signature":"c2ln"})",
       "https://h/top"},
      {"an offset date with fractions", R"({"version":"2.0.8-rc.1","pub_date":"2026-12-14 10:00:00.25+01:30",
          "url":"https://h/top","signature":"c2ln","unknown":[1,2]})",
       "https://h/top"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto release = parse_feed(c.document, keys);
    ASSERT_TRUE(release.ok()) << release.error();
    EXPECT_EQ(release.value().url, c.url);
    EXPECT_EQ(release.value().signature, "c2ln");
  }
  // Only the first row has notes, so the descriptive members are checked on it alone; the date
  // comes back as the text from the feed.
  auto first = parse_feed(cases[0].document, keys);
  EXPECT_EQ(first.value().version_text, "2.0.8");
  EXPECT_EQ(first.value().notes, "n");
  EXPECT_EQ(first.value().pub_date, "2026-12-14T10:00:00Z");
}

// Each document has one fault that must be named exactly. Several lack a download as well, which
// fixes the order of the checks: with `"notes":5` and no URL the complaint is about the notes.
TEST(Feed, EveryBrokenDocumentIsAnErrorThatSaysWhy) {
  const std::vector<std::string> keys = {"linux-x86_64-tar", "linux-x86_64"};
  // The date rows go beyond the shape of the text: 2026-02-30 has a day that is valid in other
  // months, and 2026-12-14T10:00:00 lacks the required offset. When a platform entry is
  // incomplete, the message names the key that was chosen.
  const std::pair<const char*, const char*> cases[] = {
      {"", "feed: not a JSON document"},
      {"{\"version\":", "feed: not a JSON document"},
      {"<html>502</html>", "feed: not a JSON document"},
      {"[1,2]", "feed: not a JSON object"},
      {R"({"platforms":{}})", "feed: no \"version\""},
      {R"({"version":208})", "feed: \"version\" is not a text"},
      {R"({"version":"2.0"})", "feed: \"2.0\" is not a semantic version"},
      {R"({"version":"2.0.8","notes":5})", "feed: \"notes\" is not a text"},
      {R"({"version":"2.0.8","pub_date":"yesterday"})", "pub_date: \"yesterday\" is not an RFC 3339 date-time"},
      {R"({"version":"2.0.8","pub_date":"2026-13-14T10:00:00Z"})",
       "pub_date: \"2026-13-14T10:00:00Z\" is not an RFC 3339 date-time"},
      {R"({"version":"2.0.8","pub_date":"2026-02-30T10:00:00Z"})",
       "pub_date: \"2026-02-30T10:00:00Z\" is not an RFC 3339 date-time"},
      {R"({"version":"2.0.8","pub_date":"2026-12-14T10:00:00"})",
       "pub_date: \"2026-12-14T10:00:00\" is not an RFC 3339 date-time"},
      {R"({"version":"2.0.8","pub_date":"2026-W50-1T10:00:00Z"})",
       "pub_date: \"2026-W50-1T10:00:00Z\" is not an RFC 3339 date-time"},
      {R"({"version":"2.0.8","pub_date":"2026-12-14T10:00:00.Z"})",
       "pub_date: \"2026-12-14T10:00:00.Z\" is not an RFC 3339 date-time"},
      {R"({"version":"2.0.8","pub_date":"2026-12-14T10:00:00+0100"})",
       "pub_date: \"2026-12-14T10:00:00+0100\" is not an RFC 3339 date-time"},
      {R"({"version":"2.0.8","pub_date":"2026-12-14T10:00:00Z "})",
       "pub_date: \"2026-12-14T10:00:00Z \" is not an RFC 3339 date-time"},
      {R"({"version":"2.0.8","pub_date":"2026-12-14"})", "pub_date: \"2026-12-14\" is not an RFC 3339 date-time"},
      {R"({"version":"2.0.8","platforms":{"linux-aarch64":{"url":"https://h/a","signature":"c2ln"},
          "windows-x86_64":{"url":"https://h/w","signature":"c2ln"}}})",
       "feed: no platform entry for linux-x86_64-tar or linux-x86_64"},
      {R"({"version":"2.0.8","platforms":[]})", "feed: \"platforms\" is not an object"},
      {R"({"version":"2.0.8","platforms":{"linux-x86_64":"https://h/a"}})",
       "feed: platform \"linux-x86_64\" is not an object"},
      {R"({"version":"2.0.8","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
       "feed: platform \"linux-x86_64\" has no \"url\""},
      {R"({"version":"2.0.8","platforms":{"linux-x86_64-tar":{"url":"https://h/a"}}})",
       "feed: platform \"linux-x86_64-tar\" has no \"signature\""},
      {R"({"version":"2.0.8"})", "feed: the feed has no \"url\""},
      {R"({"version":"2.0.8","url":"https://h/a","signature":7})", "feed: \"signature\" is not a text"},
  };
  for (const auto& [document, error] : cases) {
    SCOPED_TRACE(document);
    auto release = parse_feed(document, keys);
    ASSERT_FALSE(release.ok());
    EXPECT_EQ(release.error(), error);
  }
}

}  // namespace
}  // namespace traybase::updater
