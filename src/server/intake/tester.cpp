#include "server/intake/tester.h"

#include "base/crypto.h"
#include "server/core/secrets.h"

namespace tvn {
namespace {

// Fixed for good: changing either orphans every stored reference or every
// proof handed out.
constexpr std::string_view kRefLabel{"tvn-tester\0", 11};
constexpr std::string_view kProofLabel = "tproof";

}  // namespace

bool validTesterKey(std::string_view key) {
  if (key.size() < 32 || key.size() > 128) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string testerRef(std::int64_t projectID, std::string_view identifyID,
                      std::string_view testerKey) {
  std::string input(kRefLabel);
  input += std::to_string(projectID);
  input.push_back('\0');
  input += identifyID;
  input.push_back('\0');
  input += testerKey;
  return crypto::sha256Hex(input);
}

std::vector<std::string> testerProofParts(std::int64_t projectID, std::string_view ref) {
  return {std::string(kProofLabel), std::to_string(projectID), std::string(ref)};
}

Result<std::string> testerToken(InstanceKey& key, std::int64_t projectID, std::string_view ref) {
  const std::vector<std::string> parts = testerProofParts(projectID, ref);
  auto token = key.sign(std::vector<std::string_view>(parts.begin(), parts.end()));
  // The proof is asked for by site visitors: they learn that the key file is
  // damaged, but not where the server keeps it.
  static const apierr::Error unnamedKeyFile = secretKeyFileInvalid("secret.key");
  if (!token && apierr::Is(token.error(), unnamedKeyFile)) return Fail(unnamedKeyFile);
  return token;
}

}  // namespace tvn
