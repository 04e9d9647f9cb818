/*
 * Covers the storage of report files on disk: report ids and the directories they map to, image
 * types told from leading bytes, and private directories and files. An id is checked before it
 * becomes part of a path. The file tests work in a temporary directory and read modes and contents
 * back from the file system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "server/core/report_files.h"
#include "store/reports/reports.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::TempDir;

// The 18 characters are "r_" and 16 more.
TEST(ReportID, NewIDsAreWellFormedAndNameADirectory) {
  for (int i = 0; i < 50; ++i) {
    auto id = NewReportID();
    ASSERT_TRUE(id);
    SCOPED_TRACE(*id);
    EXPECT_EQ(id->size(), 18u);
    EXPECT_TRUE(validReportID(*id));
    EXPECT_EQ(reportDir("/data", *id), std::filesystem::path("/data/files/reports") / *id);
  }
  EXPECT_NE(*NewReportID(), *NewReportID());
}

// All malformed ids share one fixed directory, so no part of such an id ever enters the path and
// "../../etc/passwd" cannot climb out of the data directory.
TEST(ReportDir, MalformedIDsMeetInInvalid) {
  const std::filesystem::path invalid = "/data/files/reports/_invalid";
  const char* cases[] = {
      "r_ABCDEFGHIJKLMNOP",  // upper case
      "r_abcdefghijklmno1",  // digit 1
      "r_abcdefghijklmno8",
      "r_abcdefghijklmno",    // 17 characters
      "r_abcdefghijklmnopq",  // 19
      "r_abcdefghijklm/..",  "../../etc/passwd", "..", "", "x_abcdefghijklmnop",
  };
  for (const char* id : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(reportDir("/data", id), invalid);
  }
  // The data directory is normalised too: "/data/./x/.." becomes "/data".
  EXPECT_EQ(reportDir("/data/./x/..", "r_abcdefghijklmnop"),
            std::filesystem::path("/data/files/reports/r_abcdefghijklmnop"));
}

// Strings with NUL bytes need an explicit length, or they would end at the first NUL. WebP takes
// 12 bytes to recognise: "RIFF", four size bytes, then "WEBP"; RIFF alone is not enough, as the
// WAVE case shows.
TEST(ImageExt, FirstBytes) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), "png"},
      {std::string("\x89PNG\r\n\x1a", 7), ""},
      {"\xFF\xD8\xFF", "jpg"},
      {"\xFF\xD8", ""},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
      {std::string("RIFF\x10\0\0\0WEBP", 12), "webp"},
      {std::string("RIFF\x10\0\0\0WEB", 11), ""},
      {std::string("RIFF\x10\0\0\0WAVE", 12), ""},
      {"GIF89a", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(imageExt(c.bytes), c.want);
  }
}

// The mask drops the file type bits and keeps only the permissions.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(ReportFiles, PrivateDirectoriesAndFiles) {
  TempDir tmp;
  const auto dir = reportDir(tmp.path(), "r_abcdefghijklmnop");
  // Every level created below the data directory must be closed to others, not just the last one.
  ASSERT_TRUE(makePrivateDirs(dir));
  ASSERT_TRUE(makePrivateDirs(dir));  // again: nothing to do
  EXPECT_EQ(modeOf(tmp.path() / "files"), 0700u);
  EXPECT_EQ(modeOf(tmp.path() / "files" / "reports"), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);

  // 8 signature bytes, a NUL and "data" make 13; the NUL would expose a write that treats the
  // content as a C string.
  const std::string bytes("\x89PNG\r\n\x1a\n\0data", 13);
  ASSERT_TRUE(writePrivateFile(dir / "screenshot.png", bytes));
  ASSERT_TRUE(writePrivateFile(dir / "screenshot.png", bytes + "2"));  // replaced whole
  EXPECT_EQ(modeOf(dir / "screenshot.png"), 0600u);
  std::ifstream in(dir / "screenshot.png", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), bytes + "2");
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // Writing a file does not create its parent directory.
  EXPECT_FALSE(writePrivateFile(tmp.path() / "missing" / "x", "x"));
  ASSERT_TRUE(writePrivateFile(tmp.path() / "plain", "x"));
  // A plain file in the way is an error, both as a parent and as the target itself.
  EXPECT_FALSE(makePrivateDirs(tmp.path() / "plain" / "sub"));
  EXPECT_FALSE(makePrivateDirs(tmp.path() / "plain"));
}

}  // namespace
}  // namespace tvn
