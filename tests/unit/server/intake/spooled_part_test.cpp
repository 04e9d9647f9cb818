// Parts read under their limits: small ones in memory, larger ones in a
// private temporary file that never outlives a refused upload.
#include "server/intake/spooled_part.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tvn {
namespace {

namespace fs = std::filesystem;

// A body handed out in pieces of at most `piece` bytes.
class PiecewisePartBody final : public http::BodyReader {
 public:
  PiecewisePartBody(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  // Gives the smallest of the room in buf, the piece size and what is left. At the end that is 0,
  // which is how the reader learns that the body is over; this body never reports an error.
  std::expected<std::size_t, http::ReadError> read(char* buf, std::size_t n) override {
    std::size_t k = std::min({n, piece_, data_.size() - at_});
    std::memcpy(buf, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  // Deadlines and limits have no meaning for a body in memory, so both calls are ignored.
  void setReadDeadline(std::chrono::steady_clock::duration) override {}
  void limit(std::uint64_t) override {}
  std::uint64_t consumed() const override { return at_; }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// With closed false the final boundary is missing, so the body ends in the middle of the part, as
// when a connection breaks off.
std::string form(const std::string& data, bool closed = true) {
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"screenshot\"\r\n\r\n" + data;
  return closed ? body + "\r\n--B--\r\n" : body;
}

// The i / 7 term breaks the 256-byte period that i * 131 alone would have. Without it, a block
// written or read at an offset wrong by a multiple of 256 would still compare equal.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// A directory that does not exist gives an empty list instead of an exception, so the tests can
// ask before anything was created. Sorting is needed because directory order is unspecified.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Uses the length read so far as the next offset, so short reads are fine. Zero means the end; a
// negative count fails the check and also stops the loop.
std::string readBack(const SpooledPart& part) {
  std::string out;
  char buf[7000];
  for (;;) {
    auto n = part.readAt(buf, sizeof buf, out.size());
    EXPECT_GE(n, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

class SpooledParts : public ::testing::Test {
 protected:
  // The process id keeps test processes running side by side apart. Ids get reused, so anything an
  // earlier run left under this name is removed first.
  SpooledParts() : root_(fs::temp_directory_path() / ("tvn-spool-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~SpooledParts() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(SpooledParts, SmallPartsStayInMemoryLargerOnesGoToAPrivateFile) {
  struct Case {
    std::size_t size;
    bool inFile;
  };
  // A part of exactly kSpoolThreshold bytes still stays in memory; one byte more moves it to a
  // file.
  const Case cases[] = {
      {0, false},
      {kSpoolThreshold - 1, false},
      {kSpoolThreshold, false},
      {kSpoolThreshold + 1, true},
      {3 * 1048576 + 5, true},
  };
  for (const Case& c : cases) {
    // Small pieces make the part arrive over many reads and large ones in few, so the switch to a
    // file is met at different points within a read.
    for (std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(c.size) + " in pieces of " + std::to_string(piece));
      const fs::path dirPath = root_ / "r";
      const std::string data = pattern(c.size);
      {
        UploadDir dir(dirPath);
        PiecewisePartBody body(form(data), piece);
        http::MultipartReader parts(body, "B");
        // The reader has to be moved to the first part before the spooler can read its content.
        ASSERT_TRUE(parts.next().value());
        auto part = PartSpooler(parts, dir).read(5242880);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->size(), c.size);
        EXPECT_EQ(part->head(), data.substr(0, part->head().size()));
        // For a part in memory the head is the whole content; for a spooled one it is the first 16
        // bytes.
        EXPECT_EQ(part->head().size(), std::min<std::size_t>(c.size, c.inFile ? 16 : c.size));
        EXPECT_EQ(readBack(*part), data);
        const auto spooled = names(dirPath);
        ASSERT_EQ(spooled.size(), c.inFile ? 1u : 0u);
        if (c.inFile) {
          EXPECT_TRUE(spooled[0].starts_with(kSpoolPrefix));
          struct stat st {};
          ASSERT_EQ(::stat((dirPath / spooled[0]).c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 0777, 0600u);
          ASSERT_EQ(::stat(dirPath.c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
        // Stored: renamed when spooled, written when in memory; nothing else stays.
        ASSERT_TRUE(dir.make());
        ASSERT_TRUE(part->storeAs(dirPath / "screenshot.png"));
        EXPECT_EQ(names(dirPath), std::vector<std::string>{"screenshot.png"});
        std::ifstream in(dirPath / "screenshot.png", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);
        struct stat stored {};
        ASSERT_EQ(::stat((dirPath / "screenshot.png").c_str(), &stored), 0);
        EXPECT_EQ(stored.st_mode & 0777, 0600u);
        // Without this the directory would be removed with its contents when dir goes out of
        // scope, as the test for refused parts shows.
        dir.keep();
      }
      EXPECT_TRUE(fs::exists(dirPath / "screenshot.png"));
      // The next round uses the same path and has to start without the directory.
      fs::remove_all(dirPath);
    }
  }
}

TEST_F(SpooledParts, RefusedPartsLeaveNothingBehind) {
  struct Case {
    const char* label;
    std::string body;
    PartFailure::Kind kind;
  };
  // The first body is a single byte over the limit of 600000 given below. The second is within the
  // limit but has no closing boundary, so it must fail as a read error and not pass as a shorter
  // part.
  const Case cases[] = {
      {"one byte over the limit", form(pattern(600001)), PartFailure::tooLarge},
      {"body cut off inside the part", form(pattern(500000), false), PartFailure::read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dirPath = root_ / "r";
    {
      UploadDir dir(dirPath);
      PiecewisePartBody body(c.body, 4096);
      http::MultipartReader parts(body, "B");
      ASSERT_TRUE(parts.next().value());
      auto part = PartSpooler(parts, dir).read(600000);
      ASSERT_FALSE(part);
      EXPECT_EQ(part.error().kind, c.kind);
      // dir is still alive here, so the file must have been removed by the failed read itself, not
      // by the directory's clean-up.
      EXPECT_TRUE(names(dirPath).empty());  // the temporary file is gone at once
      if (c.kind == PartFailure::tooLarge) {
        EXPECT_LT(body.consumed(), 600001u + 8192u);  // the rest was never read
      }
    }
    // keep() was never called, so leaving the block took the directory away as well.
    EXPECT_FALSE(fs::exists(dirPath));  // so is the directory it made
  }
}

TEST_F(SpooledParts, StartUpSweepRemovesOnlyLeftOverPartFiles) {
  fs::create_directories(root_ / "r_1");
  // Left-over part files lie both at the top and one level down, next to stored files that must
  // survive. The sweep has to descend into r_1 and leave that directory in place.
  for (const fs::path& p : {root_ / "r_1" / ".part-a1B2c3", root_ / "r_1" / "screenshot.png",
                            root_ / ".part-x9y8z7", root_ / "r_1" / "replay.json.gz"})
    std::ofstream(p) << "x";
  sweepSpooledParts(root_);
  EXPECT_EQ(names(root_), std::vector<std::string>{"r_1"});
  EXPECT_EQ(names(root_ / "r_1"), (std::vector<std::string>{"replay.json.gz", "screenshot.png"}));
}

}  // namespace
}  // namespace tvn
