// Faults the fuzz targets (fuzz/) found, kept as plain tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "http/multipart.h"
#include "image/codec.h"
#include "json/read.h"
#include "json/write.h"

namespace tvn {
namespace {

// Negative zero was written as "-0", which reads back as the integer 0, so a
// document did not survive a second write unchanged.
TEST(FuzzFindings, NegativeZeroIsWrittenAsZero) {
  EXPECT_EQ(json::write(-0.0), "0");
  EXPECT_EQ(json::write(-0.0f), "0");
  for (const char* text : {"-0.0", "[-0.0,0.0,-0e5]", "{\"y\":-0.0}"}) {
    SCOPED_TRACE(text);
    auto v = json::parseWhole(text);
    ASSERT_TRUE(v) << v.error();
    std::string once = json::write(*v);
    EXPECT_EQ(once.find("-0"), std::string::npos) << once;
    auto again = json::parseWhole(once);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(json::write(*again), once);
  }
}

// A double from 2^63 up to 1e21 was written in fixed notation, a whole number
// the reader refuses as out of range: a stored document could not be read back.
TEST(FuzzFindings, LargeDoublesReadBack) {
  const double cases[] = {123456789012345683968.0, -123456789012345683968.0, 0x1p63, -0x1p63,
                          9.999999999999999e20,    4444444444888888888889.4};
  for (double d : cases) {
    SCOPED_TRACE(d);
    std::string text = json::write(d);
    auto v = json::parseWhole(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    ASSERT_TRUE(v->is_number()) << text;
    EXPECT_EQ(v->to_number<double>(), d) << text;
  }
  EXPECT_EQ(json::write(1e18), "1000000000000000000");  // below 2^63 stays fixed
  EXPECT_EQ(json::write(1e20), "1e+20");
}

class WholeBody final : public http::BodyReader {
 public:
  explicit WholeBody(std::string data) : data_(std::move(data)) {}
  std::expected<std::size_t, http::ReadError> read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, data_.size() - at_);
    std::memcpy(buf, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  void setReadDeadline(std::chrono::steady_clock::duration) override {}
  void limit(std::uint64_t) override {}
  std::uint64_t consumed() const override { return at_; }

 private:
  std::string data_;
  std::size_t at_ = 0;
};

// Reading a part through read() to its end copied from a null pointer (caught
// by the sanitizer build), also for an empty part.
TEST(FuzzFindings, MultipartReadToEndOfEachPart) {
  WholeBody body(
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n"
      "hello\r\n--b\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--b--\r\n");
  http::MultipartReader r(body, "b");
  std::vector<std::string> got;
  for (;;) {
    auto p = r.next();
    ASSERT_TRUE(p);
    if (!*p) break;
    std::string data;
    char buf[3];
    for (;;) {
      auto n = r.read(buf, sizeof buf);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      data.append(buf, *n);
    }
    auto n = r.read(buf, sizeof buf);  // past the end stays at 0
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    got.push_back((*p)->formName + "=" + data);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a=hello", "e="}));
}

// A PNG whose pixel data fails after its header was read: the pixel buffer,
// allocated after libpng's setjmp in the same frame, was lost when libpng
// jumped back (LeakSanitizer in the fuzz build). Refused, and nothing leaks.
TEST(FuzzFindings, DamagedPNGIsRefusedWithoutLeaking) {
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52"
      "\x00\x00\x00\x03\x00\x00\x00\x03\x08\x06\x00\x00\x01\x21\x2f\x85"
      "\x29\x00\x00\x00\x1b\x49\x44\x41\x54\x78\x9c\x63\x60\x60\x64\x62"
      "\x66\x61\x65\x63\xe7\xe0\xe4\xe2\x46\x66\xf3\x30\x20\xb1\x79\x01"
      "\x0f\x15\x00\xeb\x3f\x2c\xae\x91\x00\x00\x00\x00\x49\x45\x4e\x44"
      "\xae\x42\x60\x82",
      84);
  EXPECT_EQ(image::sniff(png), image::Format::png);
  EXPECT_FALSE(image::decode(png));
}

}  // namespace
}  // namespace tvn
