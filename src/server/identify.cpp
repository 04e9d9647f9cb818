/*
 * Checks that a user's id and email were signed with the project's secret by computing the HMAC
 * again and comparing the two hex texts. A failed check yields an empty identity; a project
 * without signing gets the given values back as they came.
 */
#include "server/identify.h"

#include "base/codec.h"
#include "base/crypto.h"
#include "base/utf8.h"

namespace tvn {

std::string IdentifySignature(std::string_view secret, std::string_view id,
                              std::string_view email) {
  // The newline keeps the fields apart: id "ab" with email "c" signs differently from "a" with
  // "bc".
  std::string message(id);
  message += '\n';
  message += email;
  return codec::hexEncode(crypto::hmacSha256(secret, message));
}

VerifiedIdentity verifyIdentity(const Project& project, std::string_view id, std::string_view email,
                                std::string_view signature) {
  if (!project.identify_signed) return {std::string(id), std::string(email)};
  if (id.empty() || signature.empty() || project.identify_secret.empty()) return {};
  const std::string given = utf8::lower(utf8::trimSpace(signature));
  const std::string want = IdentifySignature(project.identify_secret, id, email);
  if (!crypto::constantTimeEqual(given, want)) return {};
  return {std::string(id), std::string(email)};
}

Result<std::string> newIdentifySecret() { return codec::hexEncode(TRY(crypto::randomBytes(32))); }

std::string identifyPurpose(std::int64_t projectID) {
  return "identify-secret:" + std::to_string(projectID);
}

}  // namespace tvn
