/*
 * Checks the base32, base64, URL-form base64 and hex codecs in both directions. Fixed vectors pin
 * the exact text, malformed text has to decode to nullopt, and a round trip over growing lengths
 * covers every size of leftover group.
 */
#include "base/codec.h"

#include <gtest/gtest.h>

#include <string>

namespace tvn {
namespace {

// Both are C strings, so binary data with a zero byte needs a std::string with an explicit length
// instead.
struct Vector {
  const char* bytes;
  const char* text;
};

// RFC 4648 section 10 vectors.
TEST(Codec, Base32StandardNoPadding) {
  // "f" is 01100110: the first five bits give 12, M, and the last three filled up with zeros give
  // 11000, 24, Y.
  const Vector cases[] = {{"", ""},
                          {"f", "MY"},
                          {"fo", "MZXQ"},
                          {"foo", "MZXW6"},
                          {"foob", "MZXW6YQ"},
                          {"fooba", "MZXW6YTB"},
                          {"foobar", "MZXW6YTBOI"}};
  for (const Vector& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(codec::base32Encode(c.bytes), c.text);
    EXPECT_EQ(codec::base32Decode(c.text), c.bytes);
  }
}

TEST(Codec, Base64StandardPadded) {
  const Vector cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
  for (const Vector& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(codec::base64Encode(c.bytes), c.text);
    EXPECT_EQ(codec::base64Decode(c.text), c.bytes);
  }
}

TEST(Codec, Base64AlphabetsDiffer) {
  // In groups of six bits these bytes are 62, 63, 62, 63, the two values on which the alphabets
  // differ.
  const std::string bytes = "\xfb\xff\xbf";
  EXPECT_EQ(codec::base64Encode(bytes), "+/+/");
  EXPECT_EQ(codec::base64URLEncode(bytes), "-_-_");
  EXPECT_EQ(codec::base64URLDecode("-_-_"), bytes);
  EXPECT_EQ(codec::base64URLEncode("f"), "Zg");  // no padding
  EXPECT_EQ(codec::base64URLDecode("Zg"), "f");
}

TEST(Codec, MalformedTextIsRefused) {
  // "Zh==" would give the same byte as "Zg==" but has a leftover bit set; refusing it leaves one
  // valid text per value.
  const char* base64[] = {"Zg", "Zg=", "Z===", "Zh==", "Zm9v!A==", "Zm=v", "-_-_", "Zm9v\n"};
  for (const char* t : base64) {
    SCOPED_TRACE(t);
    EXPECT_EQ(codec::base64Decode(t), std::nullopt);
  }
  const char* base64URL[] = {"Zg==", "Z", "+/+/", "Zh"};
  for (const char* t : base64URL) {
    SCOPED_TRACE(t);
    EXPECT_EQ(codec::base64URLDecode(t), std::nullopt);
  }
  // One, three or six characters cannot end on a whole byte, and "MZ" has a leftover bit set.
  const char* base32[] = {"M", "MZX", "MZXW6Y", "mzxw6", "MZXW6===", "MZ1", "MZ"};
  for (const char* t : base32) {
    SCOPED_TRACE(t);
    EXPECT_EQ(codec::base32Decode(t), std::nullopt);
  }
  const char* hex[] = {"a", "0g", "zz", "abc"};
  for (const char* t : hex) {
    SCOPED_TRACE(t);
    EXPECT_EQ(codec::hexDecode(t), std::nullopt);
  }
}

TEST(Codec, HexEncodesLowerDecodesEitherCase) {
  EXPECT_EQ(codec::hexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(codec::hexDecode("0001ABff"), std::string("\x00\x01\xab\xff", 4));
}

TEST(Codec, RoundTripsEveryLength) {
  std::string bytes;
  // The string grows by one byte per round, so lengths 0 to 69 are tried.
  for (int n = 0; n < 70; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(codec::hexDecode(codec::hexEncode(bytes)), bytes);
    EXPECT_EQ(codec::base32Decode(codec::base32Encode(bytes)), bytes);
    EXPECT_EQ(codec::base64Decode(codec::base64Encode(bytes)), bytes);
    EXPECT_EQ(codec::base64URLDecode(codec::base64URLEncode(bytes)), bytes);
    bytes.push_back(static_cast<char>(n * 37 + 200));
  }
}

TEST(Codec, LengthsOfTokenAndSetupCode) {
  // 256 bits need 43 characters of six bits; 80 bits fill exactly 16 of five.
  EXPECT_EQ(codec::base64URLEncode(std::string(32, '\xff')).size(), 43u);
  EXPECT_EQ(codec::base32Encode(std::string(10, '\x00')), "AAAAAAAAAAAAAAAA");
}

}  // namespace
}  // namespace tvn
