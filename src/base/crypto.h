#pragma once
// Cryptographic primitives over OpenSSL 3. Byte strings travel in std::string.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tvn::crypto {

constexpr std::size_t kSha256Size = 32;
constexpr std::size_t kGcmKeySize = 32;
constexpr std::size_t kGcmNonceSize = 12;
constexpr std::size_t kGcmTagSize = 16;

// n bytes from the secure random source.
[[nodiscard]] Result<std::string> randomBytes(std::size_t n);

// 32 raw bytes.
std::string sha256(std::string_view data);
// 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view data);
// 32 raw bytes.
std::string hmacSha256(std::string_view key, std::string_view data);

// True when both have the same length and the same bytes. Comparing bytes
// always runs over the whole length; only the length decides early.
bool constantTimeEqual(std::string_view a, std::string_view b);

// AES-256-GCM with 12-byte nonces and 16-byte tags.
class AesGcm {
 public:
  // key must hold kGcmKeySize bytes.
  [[nodiscard]] static Result<AesGcm> make(std::string_view key);

  // Ciphertext followed by the tag.
  [[nodiscard]] Result<std::string> seal(std::string_view nonce, std::string_view plaintext,
                                         std::string_view aad) const;
  // sealed is ciphertext followed by the tag. Any authentication failure
  // (other key, nonce or aad, changed bytes) gives an error with the code
  // kOpenFailed.
  [[nodiscard]] Result<std::string> open(std::string_view nonce, std::string_view sealed,
                                         std::string_view aad) const;

  static constexpr const char* kOpenFailed = "crypto.openFailed";

 private:
  explicit AesGcm(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

}  // namespace tvn::crypto
