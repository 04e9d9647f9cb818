/*
 * Tests the key of an instance and what is done with it: signing, verifying and sealing secrets.
 * The key text comes either from configuration or from secret.key in the data directory, which is
 * created on first use when nothing is configured. Signatures and sealed values must survive a
 * restart, so several tests build a second object over the same directory and compare results. The
 * rest fix the error reported for each way a key or a stored value can be unusable.
 */
#include "server/core/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/codec.h"

namespace tvn {
namespace {

namespace fs = std::filesystem;

// Each test gets a directory of its own, so a key file created in one test cannot supply the key
// in another.
class InstanceKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tvn-secrets-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path keyFile() const { return dir_ / "secret.key"; }
  // Replaces the whole file, byte for byte, so tests control blanks and line breaks exactly.
  void writeKeyFile(const std::string& content) const {
    std::ofstream(keyFile(), std::ios::binary | std::ios::trunc) << content;
  }
  std::string readKeyFile() const {
    std::ifstream in(keyFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

// Exactly 32 characters, the minimum length that the key file error reports.
constexpr const char* kConfigured = "0123456789abcdef0123456789abcdef";

TEST_F(InstanceKeyTest, FirstUseCreatesKeyFileThatARestartReuses) {
  // Declared outside the block so that it outlives the first key object; the second one can then
  // only agree by reading the file.
  std::string sig;
  {
    InstanceKey key(dir_, "");
    sig = key.sign({"a", "b"}).value();
  }
  const std::string content = readKeyFile();
  // 64 hex digits and a line break. This must hold before going on, since back() needs a non-empty
  // string.
  ASSERT_EQ(content.size(), 65u);
  EXPECT_EQ(content.back(), '\n');
  const std::string hex = content.substr(0, 64);
  EXPECT_TRUE(codec::hexDecode(hex).has_value());
  EXPECT_EQ(codec::hexEncode(*codec::hexDecode(hex)), hex);  // lower-case
  struct stat st {};
  ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  InstanceKey restarted(dir_, "");
  EXPECT_EQ(restarted.sign({"a", "b"}).value(), sig);
  EXPECT_EQ(readKeyFile(), content);  // never rewritten
  // The key file's text is the key text: the same as configuring it.
  EXPECT_EQ(InstanceKey(dir_ / "absent", hex).sign({"a", "b"}).value(), sig);
}

// Eight threads race to create the key through one object. A single distinct signature shows that
// they all ended up with the same key. The vector has its full size beforehand and each thread
// writes only its own element, so the results need no lock.
TEST_F(InstanceKeyTest, ConcurrentFirstUseCreatesOneKey) {
  InstanceKey key(dir_, "");
  std::vector<std::string> sigs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sigs.size(); ++i) {
    threads.emplace_back([&, i] { sigs[i] = key.sign({"x"}).value(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(sigs.begin(), sigs.end()).size(), 1u);
}

TEST_F(InstanceKeyTest, ShortKeyFileFailsUntilCorrected) {
  // The file is 34 characters long, but trimming leaves 31, one below the minimum: padding does
  // not count towards the length.
  writeKeyFile("  " + std::string(31, 'k') + "\n");
  InstanceKey key(dir_, "");
  // The second round shows that a failed load is reported the same way again and that the short
  // file is not replaced by a new key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto got = key.sign({"x"});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, "secret.keyFileInvalid");
    // Named where it is: this directory is not ./data.
    const std::string file = keyFile().string();
    EXPECT_EQ(got.error().msg, file + " is too short or damaged");
    EXPECT_EQ(got.error().params.at("min"), apierr::ParamValue(std::int64_t{32}));
    EXPECT_EQ(got.error().params.at("path"), apierr::ParamValue(file));
  }
  // The other operations need the key as well. Encrypting passes the failure on, while verify can
  // only answer false; the 43 characters match the length of a real signature.
  EXPECT_FALSE(key.encryptSecret("s", "p").has_value());
  EXPECT_FALSE(key.verify(std::string(43, 'A'), {"x"}));

  // The same object now succeeds, so a failure must not be remembered.
  writeKeyFile(std::string(32, 'k'));
  EXPECT_TRUE(key.sign({"x"}).has_value());  // no restart needed
}

// Blanks are removed at both ends only. The blanks inside the phrase are part of the key, which is
// why the file and the configured phrase give the same signature.
TEST_F(InstanceKeyTest, KeyFileTextIsTrimmed) {
  const std::string phrase = "correct horse battery staple and more!!";
  ASSERT_EQ(phrase.size(), 39u);
  const std::string phrase40 = phrase + "?";
  writeKeyFile(" \n\t" + phrase40 + "  \n\n");
  InstanceKey fromFile(dir_, "");
  InstanceKey configured(dir_ / "absent", phrase40);
  EXPECT_EQ(fromFile.sign({"x"}).value(), configured.sign({"x"}).value());
}

// A configured key takes precedence in both directions: no file is created, and an existing bad
// one neither stops signing nor gets overwritten.
TEST_F(InstanceKeyTest, ConfiguredKeyNeverTouchesTheFile) {
  {
    InstanceKey key(dir_, kConfigured);
    ASSERT_TRUE(key.sign({"x"}).has_value());
    ASSERT_TRUE(key.encryptSecret("s", "p").has_value());
  }
  EXPECT_FALSE(fs::exists(keyFile()));

  writeKeyFile("short");  // damaged, but not consulted
  InstanceKey key(dir_, kConfigured);
  EXPECT_TRUE(key.sign({"x"}).has_value());
  EXPECT_EQ(readKeyFile(), "short");
}

// These failures carry plain text and no code, unlike a key file that is too short.
TEST_F(InstanceKeyTest, UnusableKeyLocationsAreErrors) {
  fs::create_directory(keyFile());  // exists but cannot be read as a file
  const auto unreadable = InstanceKey(dir_, "").sign({"x"});
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_FALSE(unreadable.error().coded());
  EXPECT_NE(unreadable.error().text().find("secret.key"), std::string::npos);

  const auto noDir = InstanceKey("", "").sign({"x"});
  ASSERT_FALSE(noDir.has_value());
  EXPECT_EQ(noDir.error().text(), "no data directory for secret.key");

  // Only the key file is created on demand. A missing data directory is an error and must not
  // appear as a side effect.
  const fs::path missing = dir_ / "missing";
  const auto cannotCreate = InstanceKey(missing, "").sign({"x"});
  ASSERT_FALSE(cannotCreate.has_value());
  EXPECT_FALSE(cannotCreate.error().coded());
  EXPECT_FALSE(fs::exists(missing));
}

// Pins the derivation and both labels: a change here invalidates every
// signature and stored secret of existing instances.
TEST_F(InstanceKeyTest, SignatureVector) {
  InstanceKey key(dir_, kConfigured);
  EXPECT_EQ(key.sign({"a", "b"}).value(), "t8w05BxC01VuZWBtHDNjYDY9are2jFPhdJ0AE2e-1LM");
  // Sealed elsewhere under a zero nonce with the same key and purpose.
  EXPECT_EQ(
      key.decryptSecret("v1:AAAAAAAAAAAAAAAASpRqIp/9cxW4hWw5sUiwIJwVQeAv", "identify:7").value(),
      "hello");
}

// The boundaries between parts are signed too, so {"ab"} and {"a", "b"} differ; an empty list also
// has a signature. The 43 characters are 32 bytes in URL-safe base64 without padding: 256 bits at
// 6 per character, rounded up.
TEST_F(InstanceKeyTest, SignaturesSeparateParts) {
  InstanceKey key(dir_, kConfigured);
  const std::string joined = key.sign({"ab"}).value();
  const std::string split = key.sign({"a", "b"}).value();
  EXPECT_NE(joined, split);
  for (const std::string& sig : {joined, split, key.sign({}).value()}) {
    EXPECT_EQ(sig.size(), 43u);
    EXPECT_EQ(
        sig.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
  }
}

TEST_F(InstanceKeyTest, Verify) {
  InstanceKey key(dir_, kConfigured);
  const std::string sig = key.sign({"a", "b"}).value();
  std::string changed = sig;
  // Picks a letter that differs from the one present, so the signature really changes whatever it
  // holds.
  changed[10] = changed[10] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string sig;
    std::vector<std::string_view> parts;
    bool want;
  };
  const Case cases[] = {
      {"match", sig, {"a", "b"}, true},
      {"empty", "", {"a", "b"}, false},
      {"one character changed", changed, {"a", "b"}, false},
      {"longer", sig + "A", {"a", "b"}, false},
      {"shorter", sig.substr(0, 42), {"a", "b"}, false},
      {"other parts", sig, {"ab"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key.verify(c.sig, c.parts), c.want);
  }
  // The same parts under another key must not verify.
  EXPECT_FALSE(InstanceKey(dir_, "other key of enough length, 32 bytes").verify(sig, {"a", "b"}));
}

// Each call uses a fresh nonce, so equal secrets give different stored text, and both still
// decrypt under the same purpose.
TEST_F(InstanceKeyTest, EncryptTwiceDiffersAndDecrypts) {
  InstanceKey key(dir_, "");
  for (const std::string& secret : {std::string(), std::string("pw"), std::string(100, 'x')}) {
    SCOPED_TRACE(secret.size());
    const std::string a = key.encryptSecret(secret, "mail|smtp.example|587|me").value();
    const std::string b = key.encryptSecret(secret, "mail|smtp.example|587|me").value();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.starts_with("v1:"));
    // "v1:" and then base64 of a 12-byte nonce, the ciphertext and a 16-byte tag, which is where
    // 28 comes from. For "pw" that is 30 bytes, so 40 characters and 43 in all. Padding makes the
    // length of an empty secret 43 too.
    EXPECT_EQ(a.size(), 3 + 4 * ((28 + secret.size() + 2) / 3));
    EXPECT_EQ(key.decryptSecret(a, "mail|smtp.example|587|me").value(), secret);
    EXPECT_EQ(key.decryptSecret(b, "mail|smtp.example|587|me").value(), secret);
  }
}

TEST_F(InstanceKeyTest, DecryptFailures) {
  std::string stored;
  {
    InstanceKey key(dir_, "");
    stored = key.encryptSecret("secret", "purpose").value();
    EXPECT_EQ(key.decryptSecret("", "purpose").value(), "");

    // The part after "v1:", so that each case below can spoil one thing and keep the rest valid.
    const std::string body = stored.substr(3);
    struct Case {
      const char* name;
      std::string stored;
      const char* purpose;
    };
    const Case cases[] = {
        {"other purpose", stored, "purpose2"},
        {"other version", "v2:" + body, "purpose"},
        {"no version", body, "purpose"},
        {"malformed base64", "v1:" + body.substr(1), "purpose"},
        {"fewer than 12 bytes", "v1:" + codec::base64Encode("12345678901"), "purpose"},
        {"nonce and no tag", "v1:" + codec::base64Encode("123456789012"), "purpose"},
    };
    // All these causes give the same code and message and no parameters, so the caller cannot tell
    // a wrong purpose from damaged text.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const auto got = key.decryptSecret(c.stored, c.purpose);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, "secret.undecryptable");
      EXPECT_EQ(got.error().msg,
                "stored secret cannot be decrypted – was TVN_ENCRYPTION_KEY or data/secret.key "
                "changed?");
      EXPECT_TRUE(got.error().params.empty());
    }
  }

  // Losing the key file makes earlier secrets unreadable for good: the new object creates another
  // key, and the old value fails like any other that does not match.
  fs::remove(keyFile());
  InstanceKey replaced(dir_, "");  // creates a new random key
  const auto other = replaced.decryptSecret(stored, "purpose");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code, "secret.undecryptable");
}

TEST_F(InstanceKeyTest, DecryptReportsKeyFailureAsItself) {
  writeKeyFile("too short");
  InstanceKey key(dir_, "");
  // 40 bytes are more than the 28 of nonce and tag, so the value has a plausible form. The key
  // failure must come through under its own code instead of being reported as an undecryptable
  // secret, because the remedy is to correct the file.
  const auto got = key.decryptSecret("v1:" + codec::base64Encode(std::string(40, 'x')), "p");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, "secret.keyFileInvalid");
}

}  // namespace
}  // namespace tvn
