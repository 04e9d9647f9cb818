#pragma once
// The instance key: either configured at start or kept in "secret.key" in the
// data directory (created on first need). Two keys derive from it: one signs
// links and tester proofs, the other encrypts the secrets the database stores.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/result.h"

namespace tvn {

// The smallest key text accepted from the key file (and from configuration,
// which start-up checks).
constexpr std::size_t kMinInstanceKeyBytes = 32;

// Callers recognise them by code. A damaged key file is named by the path
// given ("path" in the params too), so that an instance whose data directory
// is not ./data points at the file that is really at fault.
apierr::Error secretKeyFileInvalid(std::string_view keyFile);
apierr::Error secretUndecryptable();

class InstanceKey {
 public:
  // configuredKey "" means: use (or create) dataDir/secret.key.
  InstanceKey(std::string dataDir, std::string configuredKey);
  InstanceKey(const InstanceKey&) = delete;
  InstanceKey& operator=(const InstanceKey&) = delete;

  // The 32-byte encryption key, loaded once; a failure is not remembered.
  [[nodiscard]] Result<std::string> encKey();
  // The 32-byte signing key, derived afresh on each call.
  [[nodiscard]] Result<std::string> signKey();
  // 43 URL-safe base64 characters: HMAC-SHA-256 of the parts joined by zero bytes.
  [[nodiscard]] Result<std::string> sign(const std::vector<std::string_view>& parts);
  // False for any mismatch, also when the key cannot be loaded.
  bool verify(std::string_view signature, const std::vector<std::string_view>& parts);
  [[nodiscard]] Result<crypto::AesGcm> gcm();
  // "v1:" + base64(nonce | ciphertext | tag), bound to the purpose text.
  [[nodiscard]] Result<std::string> encryptSecret(std::string_view secret,
                                                  std::string_view purpose);
  // "" gives "". A form that cannot be opened gives "secret.undecryptable";
  // a key that cannot be loaded gives that error instead.
  [[nodiscard]] Result<std::string> decryptSecret(std::string_view stored,
                                                  std::string_view purpose);

 private:
  [[nodiscard]] Result<std::string> readOrCreateKeyFile() const;
  std::string keyFilePath() const;

  const std::string dataDir_;
  const std::string configuredKey_;
  std::mutex encMu_;  // held for the whole load so the file is created at most once
  std::string encKeyCache_;
};

}  // namespace tvn
