/*
 * Pins down how a visitor's id and email are signed and checked for a project. IdentifySignature
 * builds the expected hex HMAC, and verifyIdentity compares it with what was sent and returns
 * either both values or two empty strings. The table runs one rule per case, with signing on,
 * signing off and a secret that is empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/codec.h"
#include "base/crypto.h"
#include "server/projects/identify.h"

namespace tvn {
namespace {

// 64 hex digits, so the same text also decodes to 32 bytes; the raw key case below needs that.
const std::string kSecret(64, 'a');

Project signedProject(std::string plainSecret) {
  Project p = newProject();
  p.identify_signed = true;
  p.identify_secret = std::move(plainSecret);
  return p;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(IdentifySignature, SignsIdLineFeedEmailWithTheSecretText) {
  const std::string sig = IdentifySignature(kSecret, "42", "a@b.c");
  EXPECT_EQ(sig, codec::hexEncode(crypto::hmacSha256(kSecret, std::string("42\na@b.c", 8))));
  EXPECT_EQ(sig.size(), 64u);
  EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(VerifyIdentity, Rules) {
  const Project on = signedProject(kSecret);
  const std::string good = IdentifySignature(kSecret, "42", "a@b.c");
  // Signed with the 32 bytes the hexadecimal text stands for: not the agreed key.
  const std::string rawKey =
      codec::hexEncode(crypto::hmacSha256(*codec::hexDecode(kSecret), "42\na@b.c"));
  struct Case {
    const char* label;
    Project project;
    std::string id, email, sig;
    bool counts;
  };
  Project off = newProject();
  Project undecryptable = signedProject("");
  // With signing on, an empty id fails even under a matching signature, while an empty email
  // passes if it was signed. With signing off, the signature is not looked at.
  const Case cases[] = {
      {"matching", on, "42", "a@b.c", good, true},
      {"upper case with blanks", on, "42", "a@b.c", "  " + upper(good) + "\t", true},
      {"raw key bytes", on, "42", "a@b.c", rawKey, false},
      {"other email", on, "42", "x@b.c", good, false},
      {"email in other case", on, "42", "A@b.c", good, false},
      {"no signature", on, "42", "a@b.c", "", false},
      {"no id", on, "", "a@b.c", IdentifySignature(kSecret, "", "a@b.c"), false},
      {"empty email signed", on, "42", "", IdentifySignature(kSecret, "42", ""), true},
      {"secret not decrypted", undecryptable, "42", "a@b.c", good, false},
      {"signing off ignores the signature", off, "42", "a@b.c", "junk", true},
      {"signing off, no id", off, "", "a@b.c", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VerifiedIdentity got = verifyIdentity(c.project, c.id, c.email, c.sig);
    if (c.counts) {
      EXPECT_EQ(got.id, c.id);
      EXPECT_EQ(got.email, c.email);
    } else {
      // A refused identity loses both parts, so no unproven email survives beside an empty id.
      EXPECT_EQ(got.id, "");
      EXPECT_EQ(got.email, "");
    }
  }
}

TEST(NewIdentifySecret, Form) {
  auto a = newIdentifySecret();
  auto b = newIdentifySecret();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  // Two projects must not share a purpose string.
  EXPECT_NE(identifyPurpose(1), identifyPurpose(2));
}

}  // namespace
}  // namespace tvn
