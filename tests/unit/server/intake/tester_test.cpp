/*
 * Pins down how a tester is identified: a key is hashed together with project and identify id into
 * a reference, and testerToken derives a token from project and reference under the instance key.
 * The fixed digests hold the hash layout still. The token tests check that a token is refused for
 * another project or reference and cannot be made without an instance key.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/core/secrets.h"
#include "server/intake/tester.h"

namespace tvn {
namespace {

const std::string kKey = "abcdefghijklmnopqrstuvwxyzABCDEF";  // 32 characters

TEST(TesterRef, ReferenceVectors) {
  // SHA-256 of "tvn-tester\0" + project + "\0" + identify id + "\0" + key,
  // computed independently of this code.
  struct Case {
    std::int64_t project;
    std::string identify;
    std::string want;
  };
  // The NUL separators keep (7, "0") and (70, "") apart: without one between project and identify
  // id, both would hash the digits 70 and share a reference.
  const Case cases[] = {
      {7, "0", "b0345ef606d208580b93abe047d8a9190f428a36640a73acb1d5f1fb05b54394"},
      {70, "", "dc42eee5cdfecadc8f262053dc1a251e5e749269ce8fab2e05f0159ab9fb44e5"},
      {7, "", "8f71188c910d4bdc52bbeee4057a67711998bb1bba224c9e1f96938e49ca04aa"},
      {8, "", "4ba317fb79b748ee4e1d823ca508446afc88304980105170c3402651bc491736"},
      {7, "user-1", "f4401a24a618160c04904f38fc13d02e0d4ebcd4c5ff0d5f0b79f29c32f6cb01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.project) + "/" + c.identify);
    EXPECT_EQ(testerRef(c.project, c.identify, kKey), c.want);
  }
  std::string changed = kKey;
  changed[0] = 'A';  // case of one character
  EXPECT_NE(testerRef(7, "", changed), testerRef(7, "", kKey));
}

TEST(TesterKey, Pattern) {
  EXPECT_TRUE(validTesterKey(kKey));
  EXPECT_TRUE(validTesterKey(std::string(128, '-')));
  EXPECT_TRUE(validTesterKey("0123456789_-abcdefghijklmnopqrstuvwxyz"));
  EXPECT_FALSE(validTesterKey(kKey.substr(1)));  // 31 characters
  EXPECT_FALSE(validTesterKey(std::string(129, 'a')));
  // Dropping one character and adding another keeps the length at 32, so the refusal can come from
  // the character alone.
  EXPECT_FALSE(validTesterKey(kKey.substr(1) + "."));
  EXPECT_FALSE(validTesterKey(kKey.substr(1) + "="));
}

TEST(TesterToken, VerifiesOnlyForItsProjectAndReference) {
  InstanceKey key("", std::string(64, 'k'));
  const std::string ref = testerRef(7, "", kKey);
  auto token = testerToken(key, 7, ref);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(token->size(), 43u);
  EXPECT_EQ(*testerToken(key, 7, ref), *token);  // stable while the key is

  auto verifies = [&](std::int64_t project, const std::string& r) {
    const auto parts = testerProofParts(project, r);
    // The string_views point into parts, which has to stay alive until verify returns.
    return key.verify(*token, std::vector<std::string_view>(parts.begin(), parts.end()));
  };
  EXPECT_TRUE(verifies(7, ref));
  EXPECT_FALSE(verifies(8, ref));
  EXPECT_FALSE(verifies(7, testerRef(7, "u", kKey)));

  InstanceKey other("", std::string(64, 'o'));
  EXPECT_NE(*testerToken(other, 7, ref), *token);
}

TEST(TesterToken, FailsWithoutInstanceKey) {
  InstanceKey key("", "");  // no data directory for a key file
  EXPECT_FALSE(testerToken(key, 7, testerRef(7, "", kKey)));
}

}  // namespace
}  // namespace tvn
