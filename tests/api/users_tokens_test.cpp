/*
 * Checks the routes for accounts, passwords and API tokens, and what a change to one of them does
 * to the others: deleting an account or resetting its password ends sessions, and an account's
 * tokens go with it. The fixture makes an admin and a session directly in the store, and its
 * helpers send requests in that session or in another one. Requests with a bearer token or with no
 * credentials go to the app directly, past those helpers. Bodies, codes and follow-up requests
 * together show whether a credential still works.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "accounts_support.h"

namespace tvn {
namespace {

using test::codeOf;
using test::credentials;
using test::kJSON;
using test::LiveApp;
using test::parse;
using test::with;

// Signed in as "admin"; every call carries the CSRF header.
class AccountRoutesTest : public ::testing::Test {
 protected:
  // The session is made in the store and not by a login, so the admin has no login time. A test
  // below counts on that.
  void SetUp() override {
    auto admin = app_.store().CreateUser("admin", "password1");
    ASSERT_TRUE(admin.has_value());
    adminID_ = admin->id;
    session_ = test::sessionFor(app_.store(), adminID_);
  }
  // Sends the request in the given session, so that a test can act as a second account. call() is
  // the same for the admin.
  test::RawResponse as(const std::string& session, std::string_view method, std::string_view target,
                       std::string_view body = {}) {
    return app_.call(method, target, with(kJSON, {session, "X-TVN-CSRF: 1"}), body);
  }
  test::RawResponse call(std::string_view method, std::string_view target,
                         std::string_view body = {}) {
    return as(session_, method, target, body);
  }

  LiveApp app_;
  std::int64_t adminID_ = 0;
  std::string session_;
};

TEST_F(AccountRoutesTest, CreateUserChecksNamesAndPasswords) {
  std::string euro72;
  // Each sign is three bytes, so 24 of them reach 72 bytes with only 24 characters. This tells a
  // limit in bytes from one in characters.
  for (int i = 0; i < 24; ++i) euro72 += "\xe2\x82\xac";  // 24 euro signs: 72 bytes
  struct Case {
    const char* name;
    std::string user, password;
    int status;
    const char* code;
  };
  // The order matters: "BOB" is refused only because "bob", stored without its blanks, came before
  // it. The password with a NUL is built with an explicit length of 10, since the literal would
  // otherwise end at the NUL.
  const Case cases[] = {
      {"64-byte name", std::string(64, 'n'), "password1", 201, ""},
      {"65-byte name", std::string(65, 'm'), "password1", 400, "user.usernameRequired"},
      {"blanks only", " \t ", "password1", 400, "user.usernameRequired"},
      {"blanks around", "  bob  ", "password1", 201, ""},
      {"ASCII case variant", "BOB", "password1", 409, "user.usernameTaken"},
      {"72-byte password", "carol", euro72, 201, ""},
      {"73-byte password", "dave", euro72 + "x", 400, "auth.passwordTooLong"},
      {"7-byte password", "erin", "1234567", 400, "auth.passwordTooShort"},
      {"NUL in password", "frank", std::string("pass\0word1", 10), 400, "auth.passwordInvalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = call("POST", "/api/v1/users", credentials(c.user, c.password));
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(codeOf(res), c.code);
  }
  auto list = parse(call("GET", "/api/v1/users")).as_array();
  std::vector<std::string> names;
  for (const auto& u : list) names.emplace_back(u.at("username").as_string());
  // The list is sorted by name and not by creation, since the 64-byte name was made before bob and
  // carol. The refused names are not in it.
  EXPECT_EQ(names, (std::vector<std::string>{"admin", "bob", "carol", std::string(64, 'n')}));
  // The new account was not signed in; the admin was never signed in through the API either.
  EXPECT_FALSE(list[1].as_object().contains("last_login_at"));
  // The longest password allowed must also work for signing in.
  auto carol = app_.call("POST", "/api/v1/auth/login", kJSON, credentials("carol", euro72));
  EXPECT_EQ(carol.status, 200);
}

TEST_F(AccountRoutesTest, DeleteUser) {
  auto bob = parse(call("POST", "/api/v1/users", credentials("bob", "password1")));
  const std::int64_t bobID = bob.at("id").as_int64();
  const std::string bobSession = test::sessionFor(app_.store(), bobID);
  // Made in Bob's session, so the token is his and has to disappear with him.
  auto bobToken = parse(as(bobSession, "POST", "/api/v1/tokens", R"({"name":"bob's"})"));
  ASSERT_TRUE(bobToken.is_object());

  struct Case {
    const char* name;
    std::string target;
    int status;
    const char* code;
  };
  const Case refused[] = {
      {"own account", "/api/v1/users/" + std::to_string(adminID_), 400, "user.deleteSelf"},
      {"unknown id", "/api/v1/users/999", 404, "common.notFound"},
      {"not an id", "/api/v1/users/abc", 400, "common.invalidID"},
      {"zero", "/api/v1/users/0", 400, "common.invalidID"},
  };
  // These run while Bob still exists, so the refusal to delete oneself does not come from being
  // the last account.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto res = call("DELETE", c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(codeOf(res), c.code);
  }
  auto gone = call("DELETE", "/api/v1/users/" + std::to_string(bobID));
  EXPECT_EQ(gone.status, 204);
  EXPECT_EQ(gone.body, "");
  // The session ends at once, and the empty token list shows that Bob's token was removed with the
  // account.
  EXPECT_EQ(app_.call("GET", "/api/v1/me", {bobSession}).status, 401);
  EXPECT_EQ(parse(call("GET", "/api/v1/tokens")).as_array().size(), 0u);
}

// Two accounts deleting each other at once: the last one always stays.
TEST_F(AccountRoutesTest, TheLastAccountStaysUnderCrossedDeletions) {
  auto bob = parse(call("POST", "/api/v1/users", credentials("bob", "password1")));
  const std::int64_t bobID = bob.at("id").as_int64();
  const std::string bobSession = test::sessionFor(app_.store(), bobID);
  // Each request runs on its own thread, so either may win. The checks below hold for both orders.
  auto a = std::async(std::launch::async,
                      [&] { return call("DELETE", "/api/v1/users/" + std::to_string(bobID)); });
  auto b = std::async(std::launch::async, [&] {
    return as(bobSession, "DELETE", "/api/v1/users/" + std::to_string(adminID_));
  });
  auto ra = a.get();
  auto rb = b.get();
  EXPECT_EQ(app_.store().UserCount().value_or(-1), 1);
  std::multiset<std::string> outcomes;
  for (const auto& r : {ra, rb})
    outcomes.insert(std::to_string(r.status) + (r.status == 204 ? "" : " " + codeOf(r)));
  EXPECT_EQ(outcomes.count("204"), 1u);
  // The loser's answer depends on timing. If its session was accepted before its account went, it
  // is refused as the last account; if the account went first, the session is already gone.
  EXPECT_TRUE(outcomes.count("400 user.lastAccount") == 1 ||
              outcomes.count("401 auth.sessionRequired") == 1)
      << ra.body << rb.body;
}

TEST_F(AccountRoutesTest, ResetPasswordSignsOthersOut) {
  auto bob = parse(call("POST", "/api/v1/users", credentials("bob", "password1")));
  const std::int64_t bobID = bob.at("id").as_int64();
  const std::string bobSession = test::sessionFor(app_.store(), bobID);
  // A second session of the admin, to tell the session that makes the change from the account's
  // others.
  const std::string adminElsewhere = test::sessionFor(app_.store(), adminID_);

  auto bad = call("PUT", "/api/v1/users/x/password", "not json");
  EXPECT_EQ(codeOf(bad), "common.invalidID");  // the id is read before the body
  EXPECT_EQ(codeOf(call("PUT", "/api/v1/users/999/password", R"({"password":"password9"})")),
            "common.notFound");
  EXPECT_EQ(codeOf(call("PUT", "/api/v1/users/2/password", R"({"password":"short"})")),
            "auth.passwordTooShort");

  auto other = call("PUT", "/api/v1/users/" + std::to_string(bobID) + "/password",
                    R"({"password":"password9"})");
  EXPECT_EQ(other.status, 204);
  // A reset by someone else ends the account's session, and the new password works right away.
  EXPECT_EQ(app_.call("GET", "/api/v1/me", {bobSession}).status, 401);
  EXPECT_EQ(app_.call("POST", "/api/v1/auth/login", kJSON, credentials("bob", "password9")).status,
            200);

  auto own = call("PUT", "/api/v1/users/" + std::to_string(adminID_) + "/password",
                  R"({"password":"password8"})");
  EXPECT_EQ(own.status, 204);
  // When changing one's own password, the session that asked is kept while the one elsewhere is
  // ended.
  EXPECT_EQ(app_.call("GET", "/api/v1/me", {session_}).status, 200);
  EXPECT_EQ(app_.call("GET", "/api/v1/me", {adminElsewhere}).status, 401);
}

TEST_F(AccountRoutesTest, TokensAreShownOnce) {
  auto blank = call("POST", "/api/v1/tokens", R"({"name":"  "})");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(codeOf(blank), "common.nameRequired");

  auto made = call("POST", "/api/v1/tokens", R"({"name":" deploy ","can_write":true})");
  ASSERT_EQ(made.status, 201);
  auto body = parse(made);
  const std::string secret(body.at("secret").as_string());
  // "tvn_" and 43 more characters. The prefix kept for display is the first 11, so it shows seven
  // of the 43.
  EXPECT_EQ(secret.size(), 47u);
  EXPECT_TRUE(secret.starts_with("tvn_"));
  EXPECT_EQ(body.at("token").at("prefix").as_string(), secret.substr(0, 11));
  EXPECT_EQ(body.at("token").at("name"), "deploy");
  EXPECT_EQ(body.at("token").at("created_by"), adminID_);
  EXPECT_TRUE(body.at("token").at("last_used_at").is_null());

  auto list = call("GET", "/api/v1/tokens");
  // Searches the raw body for everything after the prefix, so the secret would be found in
  // whatever field it appeared.
  EXPECT_EQ(list.body.find(secret.substr(11)), std::string::npos);
  EXPECT_EQ(parse(list).as_array().size(), 1u);

  // me shows the use before this one.
  auto first = parse(app_.call("GET", "/api/v1/me", {"Authorization: Bearer " + secret}));
  // The requests so far used the admin's session, so the token had not been used before this one.
  EXPECT_TRUE(first.at("token").at("last_used_at").is_null());
  auto second = parse(app_.call("GET", "/api/v1/me", {"Authorization: Bearer " + secret}));
  EXPECT_TRUE(second.at("token").at("last_used_at").is_int64());

  const std::string tokenID = std::to_string(body.at("token").at("id").as_int64());
  EXPECT_EQ(codeOf(call("DELETE", "/api/v1/tokens/999")), "common.notFound");
  EXPECT_EQ(call("DELETE", "/api/v1/tokens/" + tokenID).status, 204);
  EXPECT_EQ(app_.call("GET", "/api/v1/me", {"Authorization: Bearer " + secret}).status, 401);
}

TEST_F(AccountRoutesTest, TokensNeverReachSessionRoutes) {
  // One token belongs to the admin and can only read, the other has no account and can write.
  // Neither an owner nor the write right may open a session route.
  auto ro = app_.store().CreateAPIToken("ro", false, adminID_);
  auto rw = app_.store().CreateAPIToken("rw", true, 0);
  ASSERT_TRUE(ro && rw);
  const char* routes[][2] = {
      {"GET", "/api/v1/users"},       {"POST", "/api/v1/users"},
      {"DELETE", "/api/v1/users/1"},  {"PUT", "/api/v1/users/1/password"},
      {"GET", "/api/v1/tokens"},      {"POST", "/api/v1/tokens"},
      {"DELETE", "/api/v1/tokens/1"}, {"POST", "/api/v1/auth/password"},
  };
  for (const std::string& secret : {ro->secret, rw->secret}) {
    for (const auto& r : routes) {
      SCOPED_TRACE(std::string(r[0]) + " " + r[1]);
      // The empty object would fail the body checks of several routes, so a 401 shows that the
      // session is asked for first.
      auto res = app_.call(r[0], r[1], with(kJSON, {"Authorization: Bearer " + secret}), "{}");
      EXPECT_EQ(res.status, 401);
      EXPECT_EQ(codeOf(res), "auth.sessionRequired");
    }
    // The status route does answer a token, but as it would someone not signed in: no user and no
    // version.
    auto status =
        parse(app_.call("GET", "/api/v1/auth/status", {"Authorization: Bearer " + secret}));
    EXPECT_TRUE(status.at("user").is_null());
    EXPECT_FALSE(status.as_object().contains("version"));
  }
  // A read-only token is refused on a write route.
  ServerTestHook::probe(app_.server(), "/t/write", Access::write);
  auto refused = app_.call("POST", "/t/write", {"Authorization: Bearer " + ro->secret});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(codeOf(refused), "auth.tokenReadOnly");
  // The write token passes on the same route, so the refusal above was due to the missing right
  // and not to the route.
  EXPECT_EQ(app_.call("POST", "/t/write", {"Authorization: Bearer " + rw->secret}).status, 200);
}

}  // namespace
}  // namespace tvn
