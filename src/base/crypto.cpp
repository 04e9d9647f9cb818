/*
 * Wraps OpenSSL for random bytes, SHA-256, HMAC, constant-time comparison and AES-256-GCM. A
 * failing hash aborts the process, while random and cipher failures come back as a Result with
 * text from OpenSSL's error queue. seal and open both start from gcmContext, which fixes key,
 * nonce and additional data before any text is processed. Sealed output is the ciphertext followed
 * by its tag; the nonce is not in it, so the caller has to keep it for open.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/codec.h"

namespace tvn::crypto {
namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Reports the oldest queued error and drops the others, so a later failure on this thread is not
// blamed on a stale cause.
std::string lastError(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what) + " failed";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

// Hashing in memory only fails when the library itself is broken (no memory,
// no SHA-256 provider); there is nothing a caller could do about it.
[[noreturn]] void brokenLibrary(const char* what) {
  std::fprintf(stderr, "crypto: %s\n", lastError(what).c_str());
  std::abort();
}

// Guards the casts to int for OpenSSL's length parameters; a larger size would come out negative
// or cut short.
bool fitsInt(std::size_t n) {
  return n <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A context set up for AES-256-GCM with the key and nonce, aad already fed.
Result<CipherCtx> gcmContext(bool encrypt, std::string_view key, std::string_view nonce,
                             std::string_view aad) {
  // The init call gets bare pointers and no lengths, so sizes must be right beforehand: the nonce
  // is checked here, the key in AesGcm::make.
  if (nonce.size() != kGcmNonceSize)
    return Fail(apierr::Internal("aes-gcm: nonce must have 12 bytes"));
  if (!fitsInt(aad.size())) return Fail(apierr::Internal("aes-gcm: additional data too long"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(apierr::Internal(lastError("aes-gcm: context")));
  const int ok =
      encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce))
              : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce));
  if (ok != 1) return Fail(apierr::Internal(lastError("aes-gcm: init")));
  int len = 0;
  // A null output buffer tells OpenSSL that the input is additional data, authenticated but not
  // encrypted.
  if (!aad.empty()) {
    const int fed =
        encrypt
            ? EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size()))
            : EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size()));
    if (fed != 1) return Fail(apierr::Internal(lastError("aes-gcm: additional data")));
  }
  return ctx;
}

// SHA-256 fetched from the providers once. OpenSSL 3 looks EVP_sha256() up
// again, under a lock, on every digest; every authenticated request hashes
// its token.
const EVP_MD* sha256Method() {
  // Initialised once even when several threads arrive together, and never freed, since digests use
  // it until the process ends.
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  if (!fitsInt(n)) return Fail(apierr::Internal("random: request too large"));
  if (RAND_bytes(bytes(out), static_cast<int>(n)) != 1) {
    return Fail(apierr::Internal(lastError("random")));
  }
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(kSha256Size, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), bytes(out), &len, sha256Method(), nullptr) != 1 ||
      len != kSha256Size) {
    brokenLibrary("sha256");
  }
  return out;
}

std::string sha256Hex(std::string_view data) { return codec::hexEncode(sha256(data)); }

std::string hmacSha256(std::string_view key, std::string_view data) {
  std::string out(kSha256Size, '\0');
  unsigned int len = 0;
  // The size test comes first so the cast is never reached with a key too long for int; such a key
  // aborts like a failed HMAC.
  if (!fitsInt(key.size()) ||
      HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(),
           bytes(out), &len) == nullptr ||
      len != kSha256Size) {
    brokenLibrary("hmac-sha256");
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Only the contents are compared in constant time; differing lengths return at once.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<AesGcm> AesGcm::make(std::string_view key) {
  if (key.size() != kGcmKeySize) return Fail(apierr::Internal("aes-gcm: key must have 32 bytes"));
  return AesGcm(std::string(key));
}

// The caller must supply a nonce not yet used with this key, as GCM loses its protection when one
// repeats.
Result<std::string> AesGcm::seal(std::string_view nonce, std::string_view plaintext,
                                 std::string_view aad) const {
  if (!fitsInt(plaintext.size())) return Fail(apierr::Internal("aes-gcm: text too long"));
  CipherCtx ctx = TRY(gcmContext(true, key_, nonce, aad));
  // GCM adds no padding, so a 5-byte text takes 5 bytes plus the tag.
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  int len = 0;
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(plaintext),
                                              static_cast<int>(plaintext.size())) != 1) {
    return Fail(apierr::Internal(lastError("aes-gcm: encrypt")));
  }
  int tail = 0;
  // The tag exists only after the final call, so it is fetched second. That call writes no further
  // bytes in GCM, which leaves the space after the ciphertext free for the tag.
  if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                          bytes(out) + plaintext.size()) != 1) {
    return Fail(apierr::Internal(lastError("aes-gcm: encrypt")));
  }
  return out;
}

Result<std::string> AesGcm::open(std::string_view nonce, std::string_view sealed,
                                 std::string_view aad) const {
  // Keeps the subtraction below from wrapping, and gives input too short for a tag the same error
  // as a failed tag check. Input of exactly tag size is a sealed empty text.
  if (sealed.size() < kGcmTagSize) {
    return Fail(apierr::New(kOpenFailed, "aes-gcm: message authentication failed"));
  }
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagSize);
  // A copy, because the control call that sets the tag takes a non-const pointer.
  std::string tag(sealed.substr(ciphertext.size()));
  if (!fitsInt(ciphertext.size())) return Fail(apierr::Internal("aes-gcm: text too long"));
  CipherCtx ctx = TRY(gcmContext(false, key_, nonce, aad));
  std::string out(ciphertext.size(), '\0');
  int len = 0;
  // What this writes to out is not authenticated yet and must not be returned before the final
  // call succeeds.
  if (!ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(ciphertext),
                                               static_cast<int>(ciphertext.size())) != 1) {
    return Fail(apierr::Internal(lastError("aes-gcm: decrypt")));
  }
  // Has to precede the final call, which compares this tag with the computed one.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, bytes(tag)) != 1) {
    return Fail(apierr::Internal(lastError("aes-gcm: decrypt")));
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1) {
    // A wrong key, nonce or additional data ends here just like altered text, with nothing telling
    // them apart. The queue is emptied so the next lastError does not report this, and the
    // unverified plaintext is wiped before its memory is released.
    ERR_clear_error();
    OPENSSL_cleanse(out.data(), out.size());
    return Fail(apierr::New(kOpenFailed, "aes-gcm: message authentication failed"));
  }
  return out;
}

}  // namespace tvn::crypto
