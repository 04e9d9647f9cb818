#pragma once
// Signed identify: the site's backend signs its user's id and e-mail address
// with the project's identify secret, and only identities with a matching
// signature count while the project has one.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/projects/project.h"

namespace tvn {

// The id and e-mail address that count; both empty when none does.
struct VerifiedIdentity {
  std::string id;
  std::string email;
};

// HMAC-SHA-256 keyed with the bytes of the secret text (its 64 hexadecimal
// characters, not the bytes they encode) over id, a line feed and email; lower-case hex.
std::string IdentifySignature(std::string_view secret, std::string_view id, std::string_view email);

// The identity check of every public path. project must come from the public
// guard, which puts the plain secret into identify_secret ("" when it could not
// be decrypted). With signing off the identity counts as sent.
VerifiedIdentity verifyIdentity(const Project& project, std::string_view id, std::string_view email,
                                std::string_view signature);

// 64 lower-case hexadecimal characters from 32 random bytes.
[[nodiscard]] Result<std::string> newIdentifySecret();

// The purpose text a project's identify secret is encrypted under. Fixed: a
// change would make every stored secret undecryptable.
std::string identifyPurpose(std::int64_t projectID);

}  // namespace tvn
