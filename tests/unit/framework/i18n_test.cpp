// The program's texts: the named parts filled in, English as written where
// no catalogue applies, and the user's language from the catalogues.
#include "framework/i18n.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

TEST(Fill, PutsTheValueWhereEachMarkerStands) {
  const struct {
    const char* text;
    const char* name;
    const char* value;
    const char* filled;
  } cases[] = {
      {"Show {name}", "name", "Lumenbox", "Show Lumenbox"},
      {"{name} anzeigen", "name", "Lumenbox", "Lumenbox anzeigen"},
      {"{name} and {name}", "name", "a", "a and a"},
      {"{title}: {name}", "name", "x.jpg", "{title}: x.jpg"},  // other parts stay for their own fill
      {"no marker", "name", "x", "no marker"},
      {"{name}", "name", "{name}", "{name}"},                  // a value that reads like a marker is not filled again
      {"{name}", "name", "", ""},
      {"{nam}", "name", "x", "{nam}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::fill(c.text, c.name, c.value), c.filled) << c.text;
}

TEST(Translations, EnglishAsWrittenWithoutACatalogueAndTheUsersLanguageWithOne) {
  // The C locale reads no catalogue: every text is the one in the code.
  EXPECT_EQ(fw::translated("Quit"), "Quit");
  EXPECT_EQ(fw::translated("a text no catalogue has"), "a text no catalogue has");
  EXPECT_EQ(fw::text_language(), "en");

  ::setenv("LANG", "C.UTF-8", 1);
  ::setenv("LANGUAGE", "de", 1);
  fw::start_translations("lumenbox", LUMENBOX_BUILD_LOCALE_DIR);
  EXPECT_EQ(fw::translated("Quit"), "Beenden");
  EXPECT_STREQ(_("Show {name}"), "{name} anzeigen");
  EXPECT_EQ(fw::text_language(), "de");
  EXPECT_EQ(fw::translated("a text no catalogue has"), "a text no catalogue has");
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LANGUAGE");
}

}  // namespace
