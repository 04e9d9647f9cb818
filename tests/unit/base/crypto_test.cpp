/*
 * Checks hashing, HMAC, constant-time comparison, random bytes and AES-GCM, against known answers
 * where the output is fixed and by altering one input at a time where a refusal is expected. The
 * hex codec converts between raw bytes and the printed vectors, so a fault there would show up
 * here too.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "base/codec.h"

namespace tvn {
namespace {

// Throws on malformed hex, so a mistyped vector fails its test instead of comparing as empty.
std::string unhex(const char* text) { return codec::hexDecode(text).value(); }

TEST(Crypto, Sha256Vectors) {
  EXPECT_EQ(crypto::sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This form returns the raw digest bytes, not their hex text.
  EXPECT_EQ(crypto::sha256("abc"),
            unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// RFC 4231 test cases 1 and 2.
TEST(Crypto, HmacSha256Vectors) {
  EXPECT_EQ(codec::hexEncode(crypto::hmacSha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(codec::hexEncode(crypto::hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(crypto::constantTimeEqual("", ""));
  EXPECT_TRUE(crypto::constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(crypto::constantTimeEqual("abc", "ab"));
  // The lengths are explicit because the strings differ only behind a zero byte, where a C string
  // comparison would already have stopped.
  EXPECT_FALSE(crypto::constantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(Crypto, RandomBytes) {
  const std::string a = crypto::randomBytes(32).value();
  const std::string b = crypto::randomBytes(32).value();
  EXPECT_EQ(a.size(), 32u);
  // Two equal draws of 32 bytes are too unlikely to matter.
  EXPECT_NE(a, b);
  // Asking for nothing is a success with an empty string, not an error.
  EXPECT_EQ(crypto::randomBytes(0).value(), "");
}

// GCM specification test cases 13 and 14 (AES-256, zero key and nonce).
TEST(Crypto, AesGcmKnownAnswers) {
  const auto gcm = crypto::AesGcm::make(std::string(32, '\0')).value();
  const std::string nonce(12, '\0');
  // With no plaintext the output is the tag alone, 16 bytes or 32 hex digits.
  EXPECT_EQ(codec::hexEncode(gcm.seal(nonce, "", "").value()), "530f8afbc74536b9a963b4f1c4cb738b");
  // The first 16 bytes are the ciphertext, the last 16 the tag.
  EXPECT_EQ(codec::hexEncode(gcm.seal(nonce, std::string(16, '\0'), "").value()),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(gcm.open(nonce, unhex("530f8afbc74536b9a963b4f1c4cb738b"), "").value(), "");
}

TEST(Crypto, AesGcmOpenRefusesAnyChange) {
  const std::string key = crypto::randomBytes(32).value();
  const auto gcm = crypto::AesGcm::make(key).value();
  const std::string nonce = crypto::randomBytes(12).value();
  const std::string sealed = gcm.seal(nonce, "the secret", "aad").value();
  // Ciphertext is as long as its plaintext, here 10 bytes, with the tag appended.
  ASSERT_EQ(sealed.size(), 10u + crypto::kGcmTagSize);
  EXPECT_EQ(gcm.open(nonce, sealed, "aad").value(), "the secret");

  std::string flipped = sealed;
  // Byte 3 lies in the ciphertext, before the tag.
  flipped[3] ^= 1;
  std::string otherNonce = nonce;
  otherNonce[0] ^= 1;
  std::string otherKey = key;
  otherKey[31] ^= 1;
  const auto otherGcm = crypto::AesGcm::make(otherKey).value();

  struct Case {
    const char* name;
    // Filled while the table is built, so each open call has run before the loop starts.
    Result<std::string> got;
  };
  const Case cases[] = {
      {"changed byte", gcm.open(nonce, flipped, "aad")},
      {"other aad", gcm.open(nonce, sealed, "aae")},
      {"other nonce", gcm.open(otherNonce, sealed, "aad")},
      {"other key", otherGcm.open(nonce, sealed, "aad")},
      {"cut tag", gcm.open(nonce, sealed.substr(0, sealed.size() - 1), "aad")},
      {"shorter than a tag", gcm.open(nonce, "short", "aad")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.has_value());
    // One code for every cause, so a caller cannot tell a wrong key from changed data.
    EXPECT_EQ(c.got.error().code, crypto::AesGcm::kOpenFailed);
  }
}

TEST(Crypto, AesGcmRefusesBadSizes) {
  // 16 bytes would be a valid AES-128 key, but make refuses it.
  EXPECT_FALSE(crypto::AesGcm::make(std::string(16, 'k')).has_value());
  const auto gcm = crypto::AesGcm::make(std::string(32, 'k')).value();
  EXPECT_FALSE(gcm.seal("short", "x", "").has_value());
}

}  // namespace
}  // namespace tvn
