/*
 * Derives one key from the configured text or from secret.key and uses it to sign values and to
 * encrypt secrets for storage. Signing and encryption both go through encKey, which loads the key
 * on first use and caches it under encMu_; signKey derives a separate key from it, while gcm uses
 * it directly. Stored secrets are bound to a purpose, so decryptSecret needs the same purpose that
 * encryptSecret was given.
 */
#include "server/core/secrets.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/codec.h"
#include "base/files.h"
#include "base/utf8.h"

namespace tvn {
namespace {

// Fixed labels: changing either invalidates every signature or stored secret.
constexpr std::string_view kSignKeyLabel = "talvenor-signing-key-v01";
constexpr std::string_view kStoredSecretLabel = "talvenor-stored-secret-v01";
// Stops the build when an accidental edit changes a label's length.
static_assert(kSignKeyLabel.size() == 24);
static_assert(kStoredSecretLabel.size() == 26);

constexpr std::string_view kStoredPrefix = "v1:";
constexpr std::size_t kKeyFileRandomBytes = 32;

std::string sysError(const char* op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

// Authenticated with the ciphertext but not stored beside it: a secret sealed for one purpose does
// not open under another.
std::string storedSecretAAD(std::string_view purpose) {
  std::string aad(kStoredSecretLabel);
  aad += purpose;
  return aad;
}

// The zero byte keeps the borders between parts: {"ab", "c"} and {"a", "bc"} join differently, as
// long as the parts hold no zero bytes themselves.
std::string joinParts(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined.push_back('\0');
    joined += parts[i];
  }
  return joined;
}

enum class ReadOutcome { ok, missing, failed };

ReadOutcome readWhole(const std::string& path, std::string& out, std::string& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that does not exist may lead to a new key; other failures, such as denied
    // access, must not.
    if (errno == ENOENT) return ReadOutcome::missing;
    err = sysError("open", path, errno);
    return ReadOutcome::failed;
  }
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = sysError("read", path, errno);
      ::close(fd);
      return ReadOutcome::failed;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::ok;
}

// Creates the file exclusively (never over an existing one) with mode 0600.
// The content is flushed to disk before the key is used: secrets encrypted
// under a key that a crash then loses could never be read again.
Result<void> createKeyFile(const std::string& dir, const std::string& path,
                           std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(apierr::Internal(sysError("open", path, errno)));
  if (!writeAll(fd, content) || ::fsync(fd) != 0) {
    // Saved first, as close and unlink may overwrite errno.
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Fail(apierr::Internal(sysError("write", path, err)));
  }
  if (::close(fd) != 0) return Fail(apierr::Internal(sysError("close", path, errno)));
  // Best effort: make the new directory entry durable too.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

apierr::Error secretKeyFileInvalid(std::string_view keyFile) {
  return apierr::New(
      "secret.keyFileInvalid", fmt::format("{} is too short or damaged", keyFile),
      {{"min", static_cast<std::int64_t>(kMinInstanceKeyBytes)}, {"path", std::string(keyFile)}});
}

apierr::Error secretUndecryptable() {
  static const apierr::Error err = apierr::New("secret.undecryptable",
                                               "stored secret cannot be decrypted \u2013 was "
                                               "TVN_ENCRYPTION_KEY or data/secret.key changed?");
  return err;
}

InstanceKey::InstanceKey(std::string dataDir, std::string configuredKey)
    : dataDir_(std::move(dataDir)), configuredKey_(std::move(configuredKey)) {}

std::string InstanceKey::keyFilePath() const {
  return (std::filesystem::path(dataDir_) / "secret.key").string();
}

Result<std::string> InstanceKey::readOrCreateKeyFile() const {
  if (dataDir_.empty()) return Fail(apierr::Internal("no data directory for secret.key"));
  const std::string path = keyFilePath();
  std::string content, err;
  switch (readWhole(path, content, err)) {
    case ReadOutcome::ok: {
      // Removes the line feed that a created file ends with, so a reread key hashes to the same
      // value as the fresh one.
      std::string keyText(utf8::trimSpace(content));
      OPENSSL_cleanse(content.data(), content.size());
      return keyText;
    }
    case ReadOutcome::failed:
      return Fail(apierr::Internal(err));
    case ReadOutcome::missing:
      break;
  }
  // 32 random bytes become 64 hex characters, and that text, not the raw bytes, is what encKey
  // hashes.
  std::string random = TRY(crypto::randomBytes(kKeyFileRandomBytes));
  std::string keyText = codec::hexEncode(random);
  OPENSSL_cleanse(random.data(), random.size());
  TRY(createKeyFile(dataDir_, path, keyText + "\n"));
  return keyText;
}

Result<std::string> InstanceKey::encKey() {
  // Held through reading and creating the file, so two threads using this object cannot both try
  // to create it. A failure leaves the cache empty and the next call tries again.
  std::lock_guard lock(encMu_);
  if (!encKeyCache_.empty()) return encKeyCache_;
  std::string keyText;
  if (!configuredKey_.empty()) {
    keyText = configuredKey_;  // start-up refused a configured key that is too short
  } else {
    keyText = TRY(readOrCreateKeyFile());
    if (keyText.size() < kMinInstanceKeyBytes) return Fail(secretKeyFileInvalid(keyFilePath()));
  }
  // Hashing turns key text of any length into the 32 bytes AES-256 takes.
  encKeyCache_ = crypto::sha256(keyText);
  OPENSSL_cleanse(keyText.data(), keyText.size());
  return encKeyCache_;
}

Result<std::string> InstanceKey::signKey() {
  const std::string key = TRY(encKey());
  // A derived key keeps signatures apart from encryption, which uses the encKey value itself.
  return crypto::hmacSha256(key, kSignKeyLabel);
}

Result<std::string> InstanceKey::sign(const std::vector<std::string_view>& parts) {
  const std::string key = TRY(signKey());
  return codec::base64URLEncode(crypto::hmacSha256(key, joinParts(parts)));
}

bool InstanceKey::verify(std::string_view signature, const std::vector<std::string_view>& parts) {
  auto want = sign(parts);
  // Without a key nothing can be confirmed, so the signature counts as wrong.
  if (!want) return false;
  if (signature.empty() || signature.size() != want->size()) return false;
  return crypto::constantTimeEqual(signature, *want);
}

Result<crypto::AesGcm> InstanceKey::gcm() {
  const std::string key = TRY(encKey());
  return crypto::AesGcm::make(key);
}

Result<std::string> InstanceKey::encryptSecret(std::string_view secret, std::string_view purpose) {
  const crypto::AesGcm cipher = TRY(gcm());
  // GCM needs a new nonce for every message under one key; it is stored in front of the
  // ciphertext, where decryptSecret finds it.
  const std::string nonce = TRY(crypto::randomBytes(crypto::kGcmNonceSize));
  const std::string sealed = TRY(cipher.seal(nonce, secret, storedSecretAAD(purpose)));
  return std::string(kStoredPrefix) + codec::base64Encode(nonce + sealed);
}

Result<std::string> InstanceKey::decryptSecret(std::string_view stored, std::string_view purpose) {
  // An empty stored value gives an empty secret and needs no key.
  if (stored.empty()) return std::string();
  if (!stored.starts_with(kStoredPrefix)) return Fail(secretUndecryptable());
  const auto raw = codec::base64Decode(stored.substr(kStoredPrefix.size()));
  if (!raw) return Fail(secretUndecryptable());
  const crypto::AesGcm cipher = TRY(gcm());
  // substr would throw for a start beyond the end, so shorter data is refused first.
  if (raw->size() < crypto::kGcmNonceSize) return Fail(secretUndecryptable());
  const std::string_view bytes = *raw;
  auto opened = cipher.open(bytes.substr(0, crypto::kGcmNonceSize),
                            bytes.substr(crypto::kGcmNonceSize), storedSecretAAD(purpose));
  if (!opened) {
    // A failed authentication, as from a changed key, another purpose or altered data, becomes the
    // undecryptable error; other cipher errors pass through unchanged.
    if (opened.error().code == crypto::AesGcm::kOpenFailed) return Fail(secretUndecryptable());
    return Fail(opened.error());
  }
  return std::move(*opened);
}

}  // namespace tvn
