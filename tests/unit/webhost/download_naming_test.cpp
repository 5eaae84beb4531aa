/*
 * Follows a download from the name the web proposes to a file on disk and the message shown about
 * it. `clean_download_name` strips and shortens the name, `choose_download_path` turns it into the
 * first free path in a folder, and `reserve_download_path` also creates that file, so the next
 * call sees it as taken. The folder tests run on a real temporary directory, because links,
 * existing files and write errors decide the outcome. The last two tests need no disk: they cover
 * where the downloads folder lies and the notification's wording.
 */
#include "webhost/download_naming.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace webhost {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary root. `folder` is only a path at first: a test that puts files
// into it has to create it, while the others leave that to the function they call. The level above
// it, `root`, holds what must stay outside the downloads folder, such as the targets of links.
class DownloadsDir : public ::testing::Test {
 protected:
  DownloadsDir() {
    // `mkdtemp` replaces the X's in place, so the pattern has to sit in a writable buffer that
    // outlives the call.
    std::string pattern = (fs::temp_directory_path() / "downloads-test-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    folder = root / "Downloads";
  }
  ~DownloadsDir() override {
    // The overload taking an error code does not throw on a file system error; an exception
    // leaving a destructor would end the whole test run.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // The text marks a file that was there beforehand; a later check for "kept" shows that it was
  // neither truncated nor replaced. The folder must exist, or the stream opens nothing and reports
  // nothing.
  void touch(const std::string& name) const { std::ofstream(folder / name) << "kept"; }

  fs::path root;
  fs::path folder;
};

TEST(DownloadName, ControlsBidiAndEdgeDotsAreTakenOutAndLongNamesCut) {
  const std::string rlo = "\xE2\x80\xAE";                    // U+202E
  const std::string isolate = "\xE2\x81\xA6";                // U+2066
  const std::string c1 = "\xC2\x85";                          // U+0085
  const std::string e_acute = "\xC3\xA9";                     // 2 bytes
  const std::string snowman = "\xE2\x98\x83";                // 3 bytes
  // The limit is 200 bytes, not characters. With ".jpg" kept, 196 bytes remain for the stem: after
  // 195 letters a two-byte character would end at 197, so it is dropped whole and the result has
  // 199 bytes. Snowmen take three bytes each, so 65 of them (195 bytes) fit and a 66th does not.
  // An extension of 250 letters cannot be kept whole, so that name is simply cut at 200: 50 + 1 +
  // 149.
  const struct {
    std::string in, out;
  } cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"evil\x1b[31m.txt", "evil[31m.txt"},
      {"two\r\nlines.txt", "twolines.txt"},
      {"tab\there\x7f.txt", "tabhere.txt"},
      {"c1" + c1 + ".txt", "c1.txt"},
      {"invoice" + rlo + "gpj.exe", "invoicegpj.exe"},
      {isolate + "name.pdf", "name.pdf"},
      {".bash_profile", "bash_profile"},
      {"...hidden. . ", "hidden"},
      {" spaced name .txt ", "spaced name .txt"},
      {"\x1b", ""},
      {"..", ""},
      {std::string("\xff\xfe") + "raw.bin", "\xff\xferaw.bin"},
      // 294 bytes: cut to 200 with the extension kept, at a character boundary.
      {std::string(290, 'a') + ".jpg", std::string(196, 'a') + ".jpg"},
      {std::string(195, 'a') + e_acute + e_acute + ".jpg", std::string(195, 'a') + ".jpg"},
      {[&] { std::string n; for (int i = 0; i < 98; ++i) n += snowman; return n + ".png"; }(),
       [&] { std::string n; for (int i = 0; i < 65; ++i) n += snowman; return n + ".png"; }()},
      {std::string(300, 'b'), std::string(200, 'b')},
      {std::string(50, 'c') + "." + std::string(250, 'd'),
       std::string(50, 'c') + "." + std::string(149, 'd')},
      {std::string(196, 'e') + "  .jpg" + std::string(100, 'f') + ".jpg",
       std::string(196, 'e') + ".jpg"},
  };
  for (const auto& c : cases) {
    const std::string cleaned = clean_download_name(c.in);
    // Bytes that are not valid UTF-8, such as ff fe, pass through unchanged; only control
    // characters, direction marks and the dots and spaces at the edges go.
    EXPECT_EQ(cleaned, c.out) << c.in;
    EXPECT_LE(cleaned.size(), max_download_name_bytes);
  }
}

TEST_F(DownloadsDir, PicksTheFirstFreeName) {
  // The number goes before the last extension, so "archive.tar.gz" becomes "archive.tar (1).gz",
  // and at the end when there is none. Cleaning comes first: ".profile" turns into "profile",
  // which is taken, hence "profile (1)". The lowest free number wins, even when a higher one is in
  // use.
  const struct {
    std::vector<std::string> existing;
    const char* proposed;
    const char* url;
    const char* chosen;
  } cases[] = {
      {{}, "/elsewhere/photo.jpg", "https://x/y.png", "photo.jpg"},
      {{"photo.jpg"}, "/tmp/photo.jpg", "", "photo (1).jpg"},
      {{"photo.jpg", "photo (1).jpg"}, "photo.jpg", "", "photo (2).jpg"},
      {{"photo.jpg", "photo (2).jpg"}, "photo.jpg", "", "photo (1).jpg"},
      {{"archive.tar.gz"}, "archive.tar.gz", "", "archive.tar (1).gz"},
      {{"README"}, "README", "", "README (1)"},
      // Never a hidden file, never a name ending in a dot.
      {{"profile"}, ".profile", "", "profile (1)"},
      {{"name"}, "name.", "", "name (1)"},
      {{}, ".bash_profile", "", "bash_profile"},
      // No proposed file name: the URL's last segment, still encoded.
      {{}, "/tmp/dir/", "https://x/a/My%20Photo.jpg?size=2#f", "My%20Photo.jpg"},
      {{}, "", "https://x/a/b%2Fc.txt", "b%2Fc.txt"},
      // Escapes of unreserved characters too stay as written.
      {{}, "", "https://x/My%2Dphoto.jpg", "My%2Dphoto.jpg"},
      {{}, "", "https://x/%2e%2E", "%2e%2E"},
      // A proposed name with nothing left falls back to the URL's.
      {{}, "\x1b\r\n", "https://x/from-url.txt", "from-url.txt"},
      {{}, " . ", "", "download"},
      {{}, "", "https://x/folder/", "download"},
      {{}, "", "https://x", "download"},
      {{}, "", "data:image/png;base64,AAAA", "download"},
      {{"download"}, "", "about:blank", "download (1)"},
  };
  for (const auto& c : cases) {
    // The rows share one fixture, so the folder is emptied each time; otherwise the files of one
    // row would shift the numbers of the next.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& name : c.existing) touch(name);
    const DownloadTarget target = choose_download_path(folder, c.proposed, c.url);
    EXPECT_EQ(target.path, folder / c.chosen) << c.proposed << " | " << c.url;
    EXPECT_FALSE(target.all_names_taken);
  }
}

// The name comes from the web; whatever it says, the file lands in the folder.
TEST_F(DownloadsDir, NamesNeverLeaveTheFolder) {
  // Only the last segment of the proposal or URL is used, then its leading dots go:
  // "..%2F..%2Fetc%2Fpasswd" holds no real slash, so it is a single segment and loses just its
  // first two dots. A backslash is an ordinary character in a POSIX file name.
  const struct {
    const char* proposed;
    const char* url;
    const char* chosen;
  } cases[] = {
      {"/tmp/x/..", "https://x/a/..", "download"},
      {"/tmp/x/.", "https://x/.", "download"},
      // Escapes stay as written: plain text in a name, never a path.
      {"..", "https://x/%2E%2E", "%2E%2E"},
      {"../../etc/passwd", "", "passwd"},
      {"", "https://x/a/%2E%2E%2F%2E%2E%2Fetc", "%2E%2E%2F%2E%2E%2Fetc"},
      {"", "https://x/..%2F..%2Fetc%2Fpasswd", "%2F..%2Fetc%2Fpasswd"},
      {"", "https://x/a\\..\\b", "a\\..\\b"},
  };
  for (const auto& c : cases) {
    // Choosing creates no file, which is why the first two rows can both get plain "download" in
    // the same folder.
    const DownloadTarget target = choose_download_path(folder, c.proposed, c.url);
    EXPECT_EQ(target.path, folder / c.chosen) << c.proposed << " | " << c.url;
    // Compares the parent as well, so a separator that slipped into the name would show up here.
    EXPECT_EQ(target.path.parent_path(), folder);
  }
}

TEST_F(DownloadsDir, DanglingLinkCountsAsTaken) {
  fs::create_directories(folder);
  // The target does not exist, so a check that follows links would call the name free, and a write
  // through it would create `outside.jpg` outside the folder.
  fs::create_symlink(root / "outside.jpg", folder / "photo.jpg");
  EXPECT_EQ(choose_download_path(folder, "photo.jpg", "").path, folder / "photo (1).jpg");
}

TEST_F(DownloadsDir, CreatesTheFolderOrStillAnswersWhenItCannot) {
  const fs::path nested = root / "a" / "b";
  // Two missing levels, so parents have to be created too.
  EXPECT_EQ(choose_download_path(nested, "x.bin", "").path, nested / "x.bin");
  EXPECT_TRUE(fs::is_directory(nested));

  // A regular file stands where a directory is needed, so the folder cannot be made. The path is
  // still returned, and the failure is left to whoever opens it.
  std::ofstream(root / "file") << "x";
  EXPECT_EQ(choose_download_path(root / "file" / "sub", "x.bin", "").path, root / "file" / "sub" / "x.bin");
}

TEST_F(DownloadsDir, AllNumberedNamesTakenReturnsThePlainNameFlagged) {
  fs::create_directories(folder);
  touch("photo.jpg");
  // Together with the plain name this fills 10000 names, 0 to 9999 so to speak, leaving the search
  // nothing to pick.
  for (int n = 1; n <= max_download_number; ++n) touch("photo (" + std::to_string(n) + ").jpg");
  const DownloadTarget full = choose_download_path(folder, "photo.jpg", "");
  EXPECT_EQ(full.path, folder / "photo.jpg");
  // The path alone looks like a normal answer although that file exists; only this flag tells the
  // caller that using it would hit an existing file.
  EXPECT_TRUE(full.all_names_taken);

  // Number 10000 is never tried; freeing the last number is enough.
  fs::remove(folder / "photo (9999).jpg");
  const DownloadTarget last = choose_download_path(folder, "photo.jpg", "");
  EXPECT_EQ(last.path, folder / "photo (9999).jpg");
  EXPECT_FALSE(last.all_names_taken);
}

// Reads the file byte for byte up to its end. A file that cannot be opened gives an empty string,
// the same as an empty file.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each reservation is a file of its own, so downloads named one after the
// other, before any is written, never share a name.
TEST_F(DownloadsDir, ReservingCreatesADistinctEmptyFileEachTime) {
  fs::create_directories(folder);
  touch("photo.jpg");
  fs::create_symlink(root / "outside.jpg", folder / "photo (2).jpg");  // dangling: taken too
  // Number 2 is missing because the link occupies it. Each later name depends on the file left by
  // the reservation before, so the order matters.
  const fs::path expected[] = {folder / "photo (1).jpg", folder / "photo (3).jpg",
                               folder / "photo (4).jpg"};
  for (const fs::path& want : expected) {
    const fw::Result<fs::path> reserved = reserve_download_path(folder, "photo.jpg", "");
    ASSERT_TRUE(reserved) << reserved.error();
    EXPECT_EQ(reserved.value(), want);
    // `symlink_status` looks at the entry itself, so a link leading to a regular file would not
    // pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(want)));
    EXPECT_EQ(fs::file_size(want), 0u);
  }
  EXPECT_EQ(content_of(folder / "photo.jpg"), "kept");
  EXPECT_TRUE(fs::is_symlink(folder / "photo (2).jpg"));
  // Had the search opened the link for writing, its target would now exist.
  EXPECT_FALSE(fs::exists(root / "outside.jpg"));
}

TEST_F(DownloadsDir, ReservingFailsAndChangesNothingWhenEveryNameIsTaken) {
  fs::create_directories(folder);
  touch("photo.jpg");
  // Every file gets known content, so the loop below can notice one that was emptied by a failed
  // reservation.
  for (int n = 1; n <= max_download_number; ++n) touch("photo (" + std::to_string(n) + ").jpg");
  const fw::Result<fs::path> reserved = reserve_download_path(folder, "photo.jpg", "");
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), "reserve download name: every name for photo.jpg is taken");
  std::size_t entries = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    ++entries;
    EXPECT_EQ(content_of(entry.path()), "kept") << entry.path();
  }
  // The plain name plus the numbered ones, 9999 + 1 = 10000: no extra entry was left behind.
  EXPECT_EQ(entries, static_cast<std::size_t>(max_download_number) + 1);
}

TEST_F(DownloadsDir, ReservingReportsAFolderItCannotWriteTo) {
  // Unlike choosing, which still answers for such a folder, reserving has to create the file and
  // so must pass on the system's error, with the full path in front.
  std::ofstream(root / "file") << "x";
  const fw::Result<fs::path> reserved = reserve_download_path(root / "file" / "sub", "x.bin", "");
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(),
            "reserve download name: " + (root / "file" / "sub" / "x.bin").string() + ": Not a directory");
}

TEST(DownloadsFolder, KnownFolderThenHomeThenWorkingDirectory) {
  // USERPROFILE is present in both maps to show that it is not used: without HOME the result is
  // the relative "./Downloads", not "/p/Downloads".
  const std::map<std::string, std::string> env_with_home{{"HOME", "/home/u"}, {"USERPROFILE", "/p"}};
  const std::map<std::string, std::string> env_without_home{{"USERPROFILE", "/p"}};
  const struct {
    std::optional<fs::path> known;
    const std::map<std::string, std::string>* env;
    fs::path expected;
  } cases[] = {
      {fs::path("/xdg/dl"), &env_with_home, "/xdg/dl"},
      {std::nullopt, &env_with_home, "/home/u/Downloads"},
      {std::nullopt, &env_without_home, "./Downloads"},
  };
  for (const auto& c : cases) {
    // Replaces the process environment by the row's map, so the result does not depend on the
    // machine. An absent variable is `nullopt`, which differs from one set to an empty string.
    const EnvLookup lookup = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.env->find(name);
      if (found == c.env->end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(downloads_folder(c.known, lookup), c.expected);
  }
}

TEST(DownloadNotification, NamesTheFileOrFallsBackToFile) {
  const std::optional<fs::path> none;
  // The body shows the last path component only. "/d/" has none, and the byte ff cannot occur in
  // UTF-8, so both fall back to the word "file", as does a missing path. The success flag alone
  // picks the title, whether or not a name is known.
  const struct {
    std::optional<fs::path> path;
    bool success;
    const char* title;
    const char* body;
  } cases[] = {
      {fs::path("/d/IMG_0001.JPG"), true, "Lumenbox download complete", "IMG_0001.JPG saved to Downloads"},
      {fs::path("/d/IMG_0001.JPG"), false, "Lumenbox download failed", "Could not download IMG_0001.JPG"},
      {fs::path("/elsewhere/a b.png"), true, "Lumenbox download complete", "a b.png saved to Downloads"},
      {none, false, "Lumenbox download failed", "Could not download file"},
      {none, true, "Lumenbox download complete", "file saved to Downloads"},
      {fs::path("/d/"), true, "Lumenbox download complete", "file saved to Downloads"},
      {fs::path(""), false, "Lumenbox download failed", "Could not download file"},
      {fs::path("/d/\xff.jpg"), true, "Lumenbox download complete", "file saved to Downloads"},
  };
  for (const auto& c : cases) {
    const DownloadNotification texts = download_notification("Lumenbox", c.path, c.success);
    EXPECT_EQ(texts.title, c.title);
    EXPECT_EQ(texts.body, c.body);
  }
}

}  // namespace
}  // namespace webhost
