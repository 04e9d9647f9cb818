/*
 * Computes and checks the signature that ties an id and an e-mail address to a project's secret,
 * and serves the routes that read and set that secret. verifyIdentity recomputes the signature
 * with IdentifySignature and answers with either the sent pair or an empty one, not with an error.
 * testerContact feeds it from the request headers. The two route handlers work on the encrypted
 * form from the store, so both must build the purpose text from the same project id, or decryption
 * fails.
 */
#include "server/projects/identify.h"

#include "base/codec.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8.h"
#include "http/url.h"
#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/projects/projects_api.h"

namespace tvn {

std::string IdentifySignature(std::string_view secret, std::string_view id,
                              std::string_view email) {
  std::string message(id);
  message += '\n';
  message += email;
  return codec::hexEncode(crypto::hmacSha256(secret, message));
}

VerifiedIdentity verifyIdentity(const Project& project, std::string_view id, std::string_view email,
                                std::string_view signature) {
  if (!project.identify_signed) return {std::string(id), std::string(email)};
  // With signing on, a missing id, signature or secret makes nobody count. An empty email alone
  // does not end the check: it is signed as the empty text after the line feed.
  if (id.empty() || signature.empty() || project.identify_secret.empty()) return {};
  // The computed signature is lower-case hex, so one sent in upper case or with spaces around it
  // still matches. The id and email get no such treatment and must be signed exactly as sent.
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

// The two dashboard routes of the identify secret, for signed-in users only,
// and the identity of tester requests.
namespace tvn {
using namespace server;

namespace {

struct IdentifySecretBody {
  bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(IdentifySecretBody, (), (enabled))

struct IdentifySecretAnswer {
  bool enabled = false;
  std::string secret;
};
BOOST_DESCRIBE_STRUCT(IdentifySecretAnswer, (), (enabled, secret))

constexpr std::size_t kTesterIDMax = 200;
constexpr std::size_t kTesterEmailMax = 254;

// A header value percent-decoded like a path segment ("+" stays "+"); a
// malformed escape makes it empty.
std::string headerValue(const http::Request& r, std::string_view name) {
  return http::percentDecode(r.header(name)).value_or("");
}

}  // namespace

void ProjectsApi::getIdentifySecret(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  auto p = store_.GetProject(*id);
  if (!p) return storeErr(w, p.error());
  if (p->identify_secret.empty()) return writeJSON(w, 200, IdentifySecretAnswer{});
  auto secret = key_.decryptSecret(p->identify_secret, identifyPurpose(p->id));
  if (!secret) return storeErr(w, secret.error());
  writeJSON(w, 200, IdentifySecretAnswer{true, std::move(*secret)});
}

void ProjectsApi::setIdentifySecret(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  IdentifySecretBody body;
  if (!decode(w, r, body)) return;
  // Stays empty when signing is being turned off; the code below reads an empty secret as "off".
  // Enabling makes a new secret each time, so signatures made with an earlier one stop matching.
  std::string secret;
  if (body.enabled) {
    auto made = newIdentifySecret();
    if (!made) return storeErr(w, made.error());
    secret = std::move(*made);
  }
  auto p = store_.GetProject(*id);
  if (!p) return storeErr(w, p.error());
  std::string stored;
  if (!secret.empty()) {
    auto sealed = key_.encryptSecret(secret, identifyPurpose(p->id));
    if (!sealed) return storeErr(w, sealed.error());
    stored = std::move(*sealed);
  }
  if (auto ok = store_.SetIdentifySecret(p->id, stored); !ok) return storeErr(w, ok.error());
  core_.publishProjects();

  // The history says what happened to signing, never the secret itself.
  ProjectChange change;
  // p was read before the save and still holds the former state. Signed and enabled again gives
  // "rotated"; unsigned and enabled gives false to true; signed and disabled gives true to false.
  if (p->identify_signed && !secret.empty()) {
    change.field = "identify_secret";
    change.to = "rotated";
  } else {
    change.field = "identify_signed";
    change.from = p->identify_signed ? "true" : "false";
    change.to = secret.empty() ? "false" : "true";
  }
  if (auto ok = store_.AddProjectHistory(p->id, actorOf(r), std::vector<ProjectChange>{change});
      !ok)
    log::printf("project history: {}", ok.error().text());

  // Braced initialisers run left to right, so enabled is computed before secret is moved out.
  writeJSON(w, 200, IdentifySecretAnswer{!secret.empty(), std::move(secret)});
}

VerifiedIdentity ProjectsApi::testerContact(const http::Request& r, const Project& project) {
  // The cut comes before the check, so the signature has to match the shortened id and address.
  const std::string id = truncate(headerValue(r, "X-TVN-Tester-Id"), kTesterIDMax);
  const std::string email = truncate(headerValue(r, "X-TVN-Tester-Email"), kTesterEmailMax);
  const std::string signature = headerValue(r, "X-TVN-Tester-Sig");
  VerifiedIdentity who = verifyIdentity(project, id, email, signature);
  // Lower-cased only after the check, because the signature covers the address as it was sent.
  who.email = utf8::lower(who.email);
  return who;
}

}  // namespace tvn
