#include "http/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tvn::http {
namespace {

// A body handed out in small pieces, so delimiters fall across reads.
class PiecewiseBody final : public BodyReader {
 public:
  PiecewiseBody(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  std::expected<std::size_t, ReadError> read(char* buf, std::size_t n) override {
    if (at_ >= limit_ && at_ < data_.size()) return std::unexpected(ReadError::tooLarge);
    std::size_t k = std::min({n, piece_, data_.size() - at_, limit_ - at_});
    std::memcpy(buf, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  void setReadDeadline(std::chrono::steady_clock::duration) override {}
  void limit(std::uint64_t max) override { limit_ = max; }
  std::uint64_t consumed() const override { return at_; }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t at_ = 0;
  std::size_t limit_ = SIZE_MAX;
};

struct Part {
  std::string name, file, data;
};

// All parts, or the read error as "error".
std::vector<Part> readAll(const std::string& body, std::size_t piece) {
  PiecewiseBody b(body, piece);
  MultipartReader r(b, "XyZ");
  std::vector<Part> out;
  for (;;) {
    auto p = r.next();
    if (!p) return {{"error", "", ""}};
    if (!*p) return out;
    Part part{(*p)->formName, (*p)->fileName, ""};
    if (!r.readPart(part.data, 1 << 20)) return {{"error", "", ""}};
    out.push_back(part);
  }
}

TEST(Multipart, ReadsPartsWhateverThePieceSize) {
  const std::string body =
      "preamble\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"report\"\r\n\r\n"
      "{\"a\":\"--XyZ no line break before\"}\r\n--XyZ  \r\n"
      "Content-Disposition: form-data; name=\"screenshot\"; filename=\"blob\"\r\n"
      "Content-Type: image/png\r\n\r\n"
      "\x89PNG\r\n\r\n-data\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
      "\r\n--XyZ--\r\nepilogue";
  for (std::size_t piece : {1, 2, 7, 64, 100000}) {
    SCOPED_TRACE(piece);
    auto parts = readAll(body, piece);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "report");
    EXPECT_EQ(parts[0].data, "{\"a\":\"--XyZ no line break before\"}");
    EXPECT_EQ(parts[1].name, "screenshot");
    EXPECT_EQ(parts[1].file, "blob");
    EXPECT_EQ(parts[1].data, "\x89PNG\r\n\r\n-data");
    EXPECT_EQ(parts[2].name, "empty");
    EXPECT_EQ(parts[2].data, "");
  }
}

TEST(Multipart, RefusesBrokenFraming) {
  const char* cases[] = {
      "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nno end",  // body ends in a part
      "--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--",                     // header line
      "--XyZ junk\r\n\r\nx\r\n--XyZ--",                                 // text after delimiter
      "no delimiter at all",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    auto parts = readAll(body, 3);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "error");
  }
}

// The body's limit is met even when all that lies past it follows the closing
// delimiter: stopping there would take the cut body as complete.
TEST(Multipart, BodyLimitCountsTheEpilogue) {
  const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--XyZ--";
  struct Case {
    std::string body;
    std::size_t limit;
    bool ok;
  };
  const Case cases[] = {
      {form + "\r\n", form.size() + 2, true},
      {form + "\r\n", form.size() + 1, false},
      {form + "\r\n", form.size(), false},
      {form + "\r\nepilogue", form.size() + 10, true},
      {form + "\r\nepilogue", form.size() + 9, false},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {1, 4096}) {
      SCOPED_TRACE(::testing::Message()
                   << c.body.size() << " bytes, limit " << c.limit << ", piece " << piece);
      PiecewiseBody b(c.body, piece);
      b.limit(c.limit);
      MultipartReader r(b, "XyZ");
      auto p = r.next();
      ASSERT_TRUE(p && *p);
      auto end = r.next();
      if (c.ok) {
        ASSERT_TRUE(end.has_value());
        EXPECT_FALSE(end->has_value());
        EXPECT_EQ(b.consumed(), c.body.size());
      } else {
        ASSERT_FALSE(end.has_value());
        EXPECT_EQ(end.error(), ReadError::tooLarge);
        EXPECT_FALSE(r.next().has_value());  // the failure sticks
      }
    }
  }
}

TEST(Multipart, PartUnderItsOwnLimitStopsEarly) {
  std::string body = "--XyZ\r\nContent-Disposition: form-data; name=big\r\n\r\n" +
                     std::string(5000, 'x') + "\r\n--XyZ--\r\n";
  PiecewiseBody b(body, 100);
  MultipartReader r(b, "XyZ");
  auto p = r.next();
  ASSERT_TRUE(p && *p);
  std::string data;
  ASSERT_TRUE(r.readPart(data, 1001));
  EXPECT_EQ(data.size(), 1001u);
  EXPECT_LT(b.consumed(), 1500u);  // the rest is never read for a part over its limit
}

TEST(Multipart, ChunksComeStraightFromTheReadBuffer) {
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  data.replace(1000, 6, "\r\n--Xy");  // a false start of the delimiter
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=big\r\n\r\n" + data +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\nb\r\n--XyZ--";
  for (std::size_t piece : {std::size_t{3}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    PiecewiseBody b(body, piece);
    MultipartReader r(b, "XyZ");
    ASSERT_TRUE(r.next().value());
    std::string got;
    std::size_t chunks = 0;
    for (;;) {
      auto chunk = r.readChunk(50000);
      ASSERT_TRUE(chunk);
      if (chunk->empty()) break;
      EXPECT_LE(chunk->size(), 50000u);
      got.append(*chunk);
      ++chunks;
    }
    EXPECT_EQ(got, data);
    if (piece > data.size()) {
      EXPECT_LE(chunks, 12u);  // whole runs of the buffer, not byte by byte
    }
    auto next = r.next();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->formName, "b");
  }
}

// Reads that stop short of a delimiter already found, and false starts of
// the delimiter on every side of a read's edge: the search resumes where it
// left off and neither misses the delimiter nor ends a part early.
TEST(Multipart, PartsReadInSmallChunksAroundFalseStarts) {
  std::string data;
  for (int i = 0; data.size() < 20000; ++i)
    data +=
        std::string(static_cast<std::size_t>(i % 13), 'a') + (i % 2 ? "\r\n--Xyz" : "\r\r\n--XY");
  data += "\r\n--Xy";  // the part's last bytes are a prefix of the delimiter
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\n" + data +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\n\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=c\r\n\r\n" +
      data + "\r\n--XyZ--";
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{5}, std::size_t{333}, std::size_t{1} << 20}) {
    for (std::size_t max : {std::size_t{1}, std::size_t{6}, std::size_t{1000}}) {
      SCOPED_TRACE(::testing::Message() << "piece " << piece << ", chunks of " << max);
      PiecewiseBody b(body, piece);
      MultipartReader r(b, "XyZ");
      std::vector<std::pair<std::string, std::string>> parts;
      for (;;) {
        auto p = r.next();
        ASSERT_TRUE(p);
        if (!*p) break;
        std::string got;
        for (;;) {
          auto chunk = r.readChunk(max);
          ASSERT_TRUE(chunk);
          if (chunk->empty()) break;
          ASSERT_LE(chunk->size(), max);
          got.append(*chunk);
        }
        parts.emplace_back((*p)->formName, got);
      }
      ASSERT_EQ(parts.size(), 3u);
      EXPECT_TRUE(parts[0] == std::make_pair(std::string("a"), data));
      EXPECT_TRUE(parts[1] == std::make_pair(std::string("b"), std::string()));
      EXPECT_TRUE(parts[2] == std::make_pair(std::string("c"), data));
    }
  }
}

// A client that sends one byte at a time: each read fills only what arrived
// (no clearing of the whole read room per byte, which made this part cost
// gigabytes of memory writes), and the parts come out whole.
TEST(Multipart, ByteAtATimeUploadOfALargePart) {
  std::string data(256 * 1024, 'x');
  for (std::size_t i = 0; i < data.size(); i += 997) data.replace(i, 4, "\r\n--");
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=big\r\n\r\n" + data +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\nb\r\n--XyZ--";
  auto parts = readAll(body, 1);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "big");
  EXPECT_EQ(parts[0].data, data);
  EXPECT_EQ(parts[1].data, "b");
}

TEST(MediaType, ParsesTypeAndParameters) {
  struct Case {
    const char* text;
    const char* type;
    bool valid;
    const char* boundary;  // nullptr: absent
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=abc", "multipart/form-data", true, "abc"},
      {"MULTIPART/Form-Data; BOUNDARY=\"a b\\\"c\"", "multipart/form-data", true, "a b\"c"},
      {"multipart/form-data;", "multipart/form-data", true, nullptr},
      {"multipart/form-data; boundary", "multipart/form-data", false, nullptr},
      {"multipart/form-data; boundary=a; boundary=b", "multipart/form-data", false, nullptr},
      {"multipart/form-data; boundary=\"open", "multipart/form-data", false, nullptr},
      {"form-data; name=\"report\"", "form-data", true, nullptr},
      {"", "", true, nullptr},
      {"multipart/", "", true, nullptr},
      {"a/b/c", "", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MediaType mt = parseMediaType(c.text);
    EXPECT_EQ(mt.type, c.type);
    if (!*c.type) continue;
    EXPECT_EQ(mt.paramsValid, c.valid);
    if (c.boundary) {
      ASSERT_TRUE(mt.params.contains("boundary"));
      EXPECT_EQ(mt.params["boundary"], c.boundary);
    }
  }
}

}  // namespace
}  // namespace tvn::http
