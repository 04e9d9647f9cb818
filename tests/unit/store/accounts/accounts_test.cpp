/*
 * Tests users, passwords, sessions and API tokens of a Store kept in a database file. The
 * AccountSecrets tests call the hashing and token functions directly; the AccountsTest ones go
 * through a freshly opened Store and often read the tables with SQL to see what was really
 * written. Time comes from the fixture's now_, so expiry and last use are checked to the second
 * without waiting. The password tests also compare the bcrypt run counter before and after a
 * check, because a refusal has to cost as much as a match.
 */
#include <gtest/gtest.h>

#include "json/write.h"
#include "server/core/errors.h"
#include "store/accounts/accounts.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::run;
using testing::scalar;

// A fixed start makes the stored times predictable; ListsAndTheirJSON has the same number written
// out in its expected text.
constexpr std::int64_t kStart = 1700000000;

// A store on disk with a clock the test moves.
class AccountsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use store_ without
  // checking it.
  void SetUp() override {
    auto opened = Store::Open(dir_.file("talvenor.db"));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    store_ = std::move(*opened);
    // The lambda reads now_ at each call, so assigning to now_ moves the store's time at once.
    store_->setClock(
        [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_)); });
  }
  // EXPECT is used because ASSERT needs a function returning void. On failure the test is marked
  // failed and goes on with an empty User, whose id matches no created account.
  User mustCreate(const std::string& name, const std::string& password = "password1") {
    auto u = store_->CreateUser(name, password);
    EXPECT_TRUE(u.has_value()) << name << ": " << (u ? "" : u.error().text());
    return u.value_or(User{});
  }
  // Returns the session's token text, which is what SessionUser takes; the sessions table holds
  // just its hash.
  std::string mustSession(std::int64_t userID) {
    auto s = store_->CreateSession(userID);
    EXPECT_TRUE(s.has_value());
    return s.value_or("");
  }

  // Members are destroyed in reverse order, so the store is closed before the directory that holds
  // its file goes away. Keep dir_ declared ahead of store_.
  testing::TempDir dir_;
  std::unique_ptr<Store> store_;
  std::int64_t now_ = kStart;
};

TEST(AccountSecrets, TokenTextsAndHashes) {
  auto a = store::randomToken();
  auto b = store::randomToken();
  ASSERT_TRUE(a && b);
  // 43 characters of 6 bits are what 32 bytes need in unpadded Base64: 256 / 6 rounded up.
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(
      a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // This is the well-known SHA-256 test value for "abc", in lowercase hex. Sessions and API tokens
  // are stored under this hash, so another algorithm or letter case would no longer match rows
  // already written.
  EXPECT_EQ(store::hashToken("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AccountSecrets, PasswordHashesAreBcryptCost10) {
  auto h = store::hashPassword("password1");
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(h->starts_with("$2b$10$"));
  // The 7 characters of "$2b$10$", 22 of salt and 31 of hash make 60. Cost 10 means 2^10 rounds.
  EXPECT_EQ(h->size(), 60u);
  EXPECT_TRUE(store::passwordMatches(*h, "password1"));
  EXPECT_FALSE(store::passwordMatches(*h, "password2"));
}

// Bcrypt itself reads at most 72 bytes, so without a length check the 73-byte password would match
// the hash of its first 72.
TEST(AccountSecrets, PasswordsThatCouldNeverBeSetNeverMatch) {
  const std::string p72(72, 'p');
  auto h72 = store::hashPassword(p72);
  ASSERT_TRUE(h72.has_value());
  // The length of 13 (8 + 1 + 4) is needed to carry the NUL and what follows; built from the bare
  // literal, the string would be just "password" and be accepted.
  auto hNul = store::hashPassword(std::string("password\0tail", 13));
  ASSERT_FALSE(hNul.has_value());
  EXPECT_EQ(hNul.error().code, store::errPasswordNUL().code);

  auto good = store::hashPassword("password");
  ASSERT_TRUE(good.has_value());
  std::string legacy2a = *good;
  legacy2a[2] = 'a';  // $2a$ hashes are still read
  struct Case {
    const char* name;
    std::string hash;
    std::string password;
    bool want;
  };
  const Case cases[] = {
      {"72 bytes", *h72, p72, true},
      {"73 bytes sharing the first 72", *h72, p72 + "x", false},
      {"NUL after the real password", *good, std::string("password\0x", 10), false},
      {"$2a$ form", legacy2a, "password", true},
      {"not bcrypt", "5e8d4429dcf0d91fefd5339ec971b1781d339b12122d5eebe1fdfa6b2e1a61e7", "password",
       false},
      {"bcrypt cut short", good->substr(0, 59), "password", false},
      {"empty hash", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter goes on rising, so only the difference says what this call cost; the hashes made
    // above don't count.
    const std::uint64_t before = store::bcryptRuns();
    EXPECT_EQ(store::passwordMatches(c.hash, c.password), c.want);
    EXPECT_EQ(store::bcryptRuns() - before, 1u);  // the same work every time
  }
}

TEST_F(AccountsTest, NamesCompareWithoutASCIICase) {
  User admin = mustCreate("Admin");
  EXPECT_EQ(admin.username, "Admin");
  EXPECT_EQ(admin.created_at, kStart);

  // Differs from "Admin" only in letter case, so it is refused as taken.
  auto dup = store_->CreateUser("aDMIN", "password1");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().code, "user.usernameTaken");
  // NOCASE folds ASCII only: an accented capital is another name.
  mustCreate("\xc3\x89mile");  // Émile
  // If the two spellings counted as equal, this second creation would fail inside mustCreate.
  mustCreate("\xc3\xa9mile");  // émile

  auto found = store_->CheckPassword("ADMIN", "password1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, admin.id);
  // The name comes back as it was stored, not as it was typed at login.
  EXPECT_EQ(found->username, "Admin");
  EXPECT_EQ(found->created_at, 0);  // only id and name are filled
}

TEST_F(AccountsTest, CheckPasswordCostsOneBcryptWhateverTheCase) {
  mustCreate("admin");
  // Written by SQL because CreateUser stores a bcrypt hash and could not produce such a row.
  run(*store_,
      "INSERT INTO users (username, password_hash, created_at) "
      "VALUES ('legacy', '5f4dcc3b5aa765d61d8327deb882cf99', 1)");
  struct Case {
    const char* name;
    const char* password;
    bool ok;
  };
  const Case cases[] = {
      {"admin", "password1", true},
      {"admin", "password2", false},
      {"nobody", "password1", false},
      {"legacy", "password", false},  // an MD5 hash is never accepted
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = store::bcryptRuns();
    auto got = store_->CheckPassword(c.name, c.password);
    // An unknown name and an unreadable hash have to run bcrypt too; a quicker answer would reveal
    // that the account does not exist.
    EXPECT_EQ(store::bcryptRuns() - before, 1u);
    EXPECT_EQ(got.has_value(), c.ok);
    if (!got) {
      // Every refusal gives the same code, so a caller can't tell a wrong password from an unknown
      // name.
      EXPECT_EQ(got.error().code, "common.notFound");
    }
  }
}

TEST_F(AccountsTest, DeleteUserKeepsTheLastAccountAndTakesItsTokens) {
  User a = mustCreate("a");
  auto onlyOne = store_->DeleteUser(a.id);
  ASSERT_FALSE(onlyOne.has_value());
  EXPECT_EQ(onlyOne.error().code, "user.lastAccount");
  // Whether the account exists is decided before the rule about the last one; in the other order
  // this would answer user.lastAccount.
  auto missing = store_->DeleteUser(a.id + 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "common.notFound");  // also with one account

  User b = mustCreate("b");
  mustSession(b.id);
  // The last argument is the id of the creating user, and 0 stands for none. Deleting b therefore
  // removes "by b" alone and leaves "by a" and "cli".
  ASSERT_TRUE(store_->CreateAPIToken("by b", true, b.id));
  ASSERT_TRUE(store_->CreateAPIToken("by a", false, a.id));
  ASSERT_TRUE(store_->CreateAPIToken("cli", true, 0));
  ASSERT_TRUE(store_->DeleteUser(b.id).has_value());
  EXPECT_EQ(
      scalar(*store_, "SELECT COUNT(*) FROM sessions WHERE user_id = " + std::to_string(b.id)),
      "0");
  // The inner query sorts by id so that the joined names come in order of creation.
  EXPECT_EQ(scalar(*store_,
                   "SELECT group_concat(name, ',') FROM (SELECT name FROM api_tokens ORDER BY id)"),
            "by a,cli");
  // Only a is left by now, yet the answer is still common.notFound, as the id is looked up first.
  auto again = store_->DeleteUser(b.id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, "common.notFound");
}

// A session is valid while the time is below its start plus kSessionSeconds: one second earlier it
// still works, at that very second it is over. SessionUser and PurgeSessions have to draw the same
// line, or a purge could remove a session that is still valid.
TEST_F(AccountsTest, SessionsEndAtExactlyTheirExpiry) {
  User u = mustCreate("u");
  const std::string token = mustSession(u.id);
  EXPECT_EQ(token.size(), 43u);
  // Creating a session is what records the login time.
  EXPECT_EQ(scalar(*store_, "SELECT last_login_at FROM users"), std::to_string(kStart));
  EXPECT_EQ(scalar(*store_, "SELECT token_hash FROM sessions"), store::hashToken(token));

  now_ = kStart + store::kSessionSeconds - 1;
  auto valid = store_->SessionUser(token);
  ASSERT_TRUE(valid.has_value());
  EXPECT_EQ(valid->username, "u");
  EXPECT_EQ(valid->created_at, kStart);
  ASSERT_TRUE(store_->PurgeSessions());
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM sessions"), "1");

  now_ = kStart + store::kSessionSeconds;
  auto expired = store_->SessionUser(token);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().code, "common.notFound");
  ASSERT_TRUE(store_->PurgeSessions());
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM sessions"), "0");
}

TEST_F(AccountsTest, DeleteOtherSessionsKeepsOnlyAKnownOne) {
  User u = mustCreate("u");
  User v = mustCreate("v");
  const std::string keep = mustSession(u.id);
  mustSession(u.id);
  const std::string other = mustSession(v.id);
  ASSERT_TRUE(store_->DeleteOtherSessions(u.id, keep));
  EXPECT_TRUE(store_->SessionUser(keep).has_value());
  // Of three sessions, the second one of u is gone; the kept one and that of v remain.
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM sessions"), "2");
  // A text that is none of u's sessions deletes all of them.
  ASSERT_TRUE(store_->DeleteOtherSessions(u.id, other));
  EXPECT_FALSE(store_->SessionUser(keep).has_value());
  EXPECT_TRUE(store_->SessionUser(other).has_value());
  // Deleting an unknown session counts as success, unlike DeleteUser or DeleteAPIToken with an
  // unknown id.
  ASSERT_TRUE(store_->DeleteSession("not a session"));
  ASSERT_TRUE(store_->DeleteUserSessions(v.id));
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM sessions"), "0");
}

TEST_F(AccountsTest, SetPasswordReplacesTheHash) {
  User u = mustCreate("u");
  ASSERT_TRUE(store_->SetPassword(u.id, "new password"));
  EXPECT_FALSE(store_->CheckPassword("u", "password1").has_value());
  EXPECT_TRUE(store_->CheckPassword("u", "new password").has_value());
  // u is the only account, so the next id belongs to nobody.
  auto missing = store_->SetPassword(u.id + 1, "whatever1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "common.notFound");
  auto nul = store_->SetPassword(u.id, std::string("pass\0word", 9));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().code, store::errPasswordNUL().code);
}

// LookupAPIToken returns the token as it was before this use and then records the current time.
// The first lookup shows no use, the second, at kStart + 5, shows kStart, and the third shows
// kStart + 5 though the clock has not moved again.
TEST_F(AccountsTest, TokensRecordTheirPreviousUse) {
  auto made = store_->CreateAPIToken("seed", true, 0);
  ASSERT_TRUE(made.has_value());
  const std::string& text = made->secret;
  // "tvn_" and a random part of 43 characters make 47; the prefix kept for display is "tvn_" and
  // the next 7.
  EXPECT_EQ(text.size(), 47u);
  EXPECT_TRUE(text.starts_with("tvn_"));
  EXPECT_EQ(made->token.prefix, text.substr(0, 11));
  EXPECT_FALSE(made->token.last_used_at.has_value());
  EXPECT_EQ(scalar(*store_, "SELECT token_hash FROM api_tokens"), store::hashToken(text));

  auto first = store_->LookupAPIToken(text);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->last_used_at.has_value());
  now_ += 5;
  auto second = store_->LookupAPIToken(text);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->last_used_at, kStart);
  auto third = store_->LookupAPIToken(text);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->last_used_at, kStart + 5);

  std::string upper = text;
  // The choice between two letters makes sure the character really changes, even when the random
  // text already has an 'A' there.
  upper[5] = upper[5] == 'A' ? 'B' : 'A';
  // Nothing is trimmed or completed: a trailing space or a missing "tvn_" makes it another text.
  for (const std::string& changed : {upper, text + " ", text.substr(4), std::string()}) {
    SCOPED_TRACE(changed);
    auto got = store_->LookupAPIToken(changed);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, "common.notFound");
  }
  auto gone = store_->DeleteAPIToken(made->token.id + 1);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, "common.notFound");
  ASSERT_TRUE(store_->DeleteAPIToken(made->token.id));
  EXPECT_FALSE(store_->LookupAPIToken(text).has_value());
}

TEST_F(AccountsTest, ListsAndTheirJSON) {
  auto noUsers = store_->ListUsers();
  auto noTokens = store_->ListAPITokens();
  ASSERT_TRUE(noUsers && noTokens);
  // Empty lists are written as [], not null.
  EXPECT_EQ(json::write(*noUsers), "[]");
  EXPECT_EQ(json::write(*noTokens), "[]");

  mustCreate("bob");
  User alice = mustCreate("Alice");
  mustSession(alice.id);
  ASSERT_TRUE(store_->CreateAPIToken("cli", false, 0));
  auto users = store_->ListUsers();
  ASSERT_TRUE(users.has_value());
  // Alice comes first although she was created second, so the order is by name and not by id. A
  // user who never logged in has no last_login_at member, while an unused token is written with
  // last_used_at as null.
  EXPECT_EQ(
      json::write(*users),
      "[{\"id\":2,\"username\":\"Alice\",\"created_at\":1700000000,\"last_login_at\":1700000000},"
      "{\"id\":1,\"username\":\"bob\",\"created_at\":1700000000}]");
  auto tokens = store_->ListAPITokens();
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 1u);
  // The prefix holds random characters, so it is read back instead of being written out.
  const std::string prefix = (*tokens)[0].prefix;
  EXPECT_EQ(json::write(*tokens), "[{\"id\":1,\"name\":\"cli\",\"prefix\":\"" + prefix +
                                      "\",\"can_write\":false,\"created_at\":1700000000,"
                                      "\"last_used_at\":null}]");
}

}  // namespace
}  // namespace tvn
