/*
 * Drives a live server over HTTP through first-account setup, sign-in, sign-out and password
 * change, and checks statuses, error codes, bodies and cookies. Attempt limits are counted per
 * client, so tests pick their client with a forwarded address and keep clients apart when a limit
 * must not interfere. The sign-in tests share a fixture with one user and a clock they move by
 * hand, which makes expiry and block windows exact. Tests of waiting and hashing start many
 * requests from threads and compare the answers as a multiset, because the order of arrival is
 * open. Order matters within a test, since failures and sessions add up from step to step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "accounts_support.h"
#include "base/cores.h"

namespace tvn {
namespace {

using test::codeOf;
using test::credentials;
using test::kJSON;
using test::LiveApp;
using test::parse;
using test::with;

// Its letters are upper case, which the "other case" refusal below depends on.
constexpr const char* kSetupToken = "S3TUPC0DE";

// A client of its own: loopback peers are trusted proxies by default.
std::string fromClient(int n) { return "X-Forwarded-For: 203.0.113." + std::to_string(n); }

TEST(AuthSetup, FirstAccountWithTheSetupCode) {
  LiveApp app([](Config& c) { c.setupToken = kSetupToken; });
  auto fresh = parse(app.call("GET", "/api/v1/auth/status"));
  // Compared as whole text, so an added member fails the test too: an anonymous caller is shown no
  // version here.
  EXPECT_EQ(json::write(fresh),
            R"({"setup_required":true,"setup_token_required":true,"user":null})");

  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    int status;
    const char* code;
  };
  // Puts the token into the JSON body; cases that send it as a header use credentials() instead.
  auto body = [](const std::string& token) {
    return json::write(boost::json::object{
        {"username", "admin"}, {"password", "password1"}, {"setup_token", token}});
  };
  // The first four fail on the token with 403. The last two bring the right token and fail only on
  // the account data with 400, which shows that the token is checked first.
  const Case refused[] = {
      {"no token", credentials("admin", "password1"), {}, 403, "setup.tokenInvalid"},
      {"other case", body("s3tupc0de"), {}, 403, "setup.tokenInvalid"},
      {"trailing blank", body(std::string(kSetupToken) + " "), {}, 403, "setup.tokenInvalid"},
      {"body wins over header",
       body("wrong"),
       {std::string("X-TVN-Setup-Token: ") + kSetupToken},
       403,
       "setup.tokenInvalid"},
      {"right token, short password",
       json::write(boost::json::object{
           {"username", "admin"}, {"password", "1234567"}, {"setup_token", kSetupToken}}),
       {},
       400,
       "auth.passwordTooShort"},
      {"right token, blank name",
       credentials("   ", "password1"),
       {std::string("X-TVN-Setup-Token: ") + kSetupToken},
       400,
       "user.usernameRequired"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto res = app.call("POST", "/api/v1/auth/setup", with(kJSON, c.headers), c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(codeOf(res), c.code);
  }
  // Four mismatches were counted; six more block the client.
  EXPECT_EQ(app.store().UserCount().value_or(-1), 0);

  // The blanks around the name must be gone in the answer, and this request still passes because
  // the earlier mismatches stay under the limit of ten.
  auto ok = app.call("POST", "/api/v1/auth/setup",
                     with(kJSON, {std::string("X-TVN-Setup-Token: ") + kSetupToken}),
                     credentials("  admin  ", "password1"));
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto user = parse(ok).at("user").as_object();
  EXPECT_EQ(user.at("username"), "admin");
  EXPECT_TRUE(user.contains("created_at"));
  EXPECT_FALSE(user.contains("last_login_at"));
  // 43 characters of the URL-safe base64 alphabet carry 32 bytes without padding (43 × 6 = 258
  // bits for 256). The Max-Age is 14 × 24 × 3600 = 1209600 seconds, two weeks.
  EXPECT_THAT(ok.header("Set-Cookie"),
              ::testing::MatchesRegex("tvn_session=[A-Za-z0-9_-]{43}; Path=/; Max-Age=1209600; "
                                      "HttpOnly; SameSite=Lax"));
  auto after = parse(app.call("GET", "/api/v1/auth/status"));
  // Once an account exists, setup_token_required disappears from the answer instead of turning
  // false.
  EXPECT_EQ(json::write(after), R"({"setup_required":false,"user":null})");
  auto signedIn = parse(app.call("GET", "/api/v1/auth/status", {test::sessionCookieHeader(ok)}));
  EXPECT_EQ(signedIn.at("user").at("username"), "admin");
  EXPECT_EQ(signedIn.at("version"), "v0.1.1");

  // The token is checked before the count.
  auto again = app.call("POST", "/api/v1/auth/setup", kJSON, body(kSetupToken));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(codeOf(again), "auth.setupDone");
  auto wrongAfter = app.call("POST", "/api/v1/auth/setup", kJSON, body("nope"));
  EXPECT_EQ(wrongAfter.status, 403);
}

TEST(AuthSetup, WrongCodesAreCountedPerClient) {
  LiveApp app([](Config& c) { c.setupToken = kSetupToken; });
  // Leaving the token out counts as a wrong one; these ten use up the client's attempts while each
  // still gets 403.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(app.call("POST", "/api/v1/auth/setup", with(kJSON, {fromClient(1)}),
                       credentials("admin", "password1"))
                  .status,
              403);
  auto blocked =
      app.call("POST", "/api/v1/auth/setup",
               with(kJSON, {fromClient(1), std::string("X-TVN-Setup-Token: ") + kSetupToken}),
               credentials("admin", "password1"));
  // The token was right this time, so 429 shows that the block is tested before the token.
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(codeOf(blocked), "auth.tooManyAttempts");
  // The shared client key also blocks sign-in.
  EXPECT_EQ(app.call("POST", "/api/v1/auth/login", with(kJSON, {fromClient(1)}),
                     credentials("admin", "password1"))
                .status,
            429);
  auto other =
      app.call("POST", "/api/v1/auth/setup",
               with(kJSON, {fromClient(2), std::string("X-TVN-Setup-Token: ") + kSetupToken}),
               credentials("admin", "password1"));
  // A 200 also proves that none of the blocked requests created an account, since that would have
  // made this one a 409.
  EXPECT_EQ(other.status, 200);
}

// Each racer asks for a different name, so the losers cannot be refused for a name that is taken:
// only the rule of one first account can stop them.
TEST(AuthSetup, ConcurrentSetupsCreateOneAccount) {
  LiveApp app;  // no setup token configured
  auto fresh = parse(app.call("GET", "/api/v1/auth/status"));
  EXPECT_EQ(fresh.at("setup_token_required"), false);
  constexpr int kRacers = 6;
  std::vector<std::future<int>> racers;
  // The threads spin on this flag, so their requests start close together instead of one after the
  // other as the threads are created.
  std::atomic<bool> go{false};
  for (int i = 0; i < kRacers; ++i) {
    racers.push_back(std::async(std::launch::async, [&, i] {
      while (!go) std::this_thread::yield();
      return app
          .call("POST", "/api/v1/auth/setup", kJSON,
                credentials("admin" + std::to_string(i), "password1"))
          .status;
    }));
  }
  go = true;
  std::multiset<int> statuses;
  for (auto& r : racers) statuses.insert(r.get());
  // One of the six wins and the other five get 409; which one wins is left open. The user count
  // below confirms that no loser left a row behind.
  EXPECT_EQ(statuses.count(200), 1u);
  EXPECT_EQ(statuses.count(409), static_cast<std::size_t>(kRacers - 1));
  EXPECT_EQ(app.store().UserCount().value_or(-1), 1);
}

class SignInTest : public ::testing::Test {
 protected:
  // Created directly in the store, so no sign-in attempt is counted before a test begins. The
  // capital A lets the tests see that names match without regard to case and are answered as
  // stored.
  void SetUp() override { ASSERT_TRUE(app_.store().CreateUser("Admin", "password1").has_value()); }
  // Calls that name no client all come from client 1 and therefore add to the same failure count.
  test::RawResponse login(const std::string& name, const std::string& password, int client = 1) {
    return app_.call("POST", "/api/v1/auth/login", with(kJSON, {fromClient(client)}),
                     credentials(name, password));
  }

  // Must stay declared before app_: members are destroyed in reverse order, so the clock outlives
  // the server that reads it. It is atomic because server threads read it while a test moves it.
  std::atomic<std::int64_t> clock_{1700000000};
  LiveApp app_{[this](Config& c) {
    c.now = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(clock_)); };
  }};
};

TEST_F(SignInTest, AnswersAndCookie) {
  auto ok = login(" admin ", "password1");  // trimmed, ASCII case ignored
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"user\":{\"id\":1,\"username\":\"Admin\"}}\n");
  EXPECT_THAT(ok.header("Set-Cookie"),
              ::testing::MatchesRegex("tvn_session=[A-Za-z0-9_-]{43}; Path=/; Max-Age=1209600; "
                                      "HttpOnly; SameSite=Lax"));
  // The loopback peer is trusted, so its word that the outer connection was https adds the Secure
  // attribute.
  auto secure = app_.call("POST", "/api/v1/auth/login", with(kJSON, {"X-Forwarded-Proto: https"}),
                          credentials("admin", "password1"));
  EXPECT_THAT(secure.header("Set-Cookie"), ::testing::EndsWith("; HttpOnly; Secure; SameSite=Lax"));

  struct Case {
    const char* name;
    std::string user, password;
  };
  // Input that setup answers with 400 gets the same 401 here as a wrong password. The NUL case
  // needs the explicit length of 10: built from the literal alone, the string would end after
  // "password1" and the sign-in would succeed. Five failures stay below the limit of ten.
  const Case refused[] = {
      {"wrong password", "admin", "password2"},
      {"unknown user", "nobody", "password1"},
      {"name too long is no 400", std::string(65, 'a'), "password1"},
      {"short password is no 400", "admin", "short"},
      {"NUL inside", "admin", std::string("password1\0", 10)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto res = login(c.user, c.password);
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(codeOf(res), "auth.invalidCredentials");
    EXPECT_FALSE(res.has("Set-Cookie"));
  }
}

TEST_F(SignInTest, TenFailuresBlockTheClientOnly) {
  // All ten must still get 401: the block begins with the eleventh attempt, which the right
  // password below does not get past.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login("admin", "wrong-password").status, 401);
  auto blocked = login("admin", "password1");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(codeOf(blocked), "auth.tooManyAttempts");
  // Same user name, other client: the failures are held against the address and do not lock the
  // account.
  EXPECT_EQ(login("admin", "password1", 2).status, 200);
  // The window is 15 minutes.
  clock_ += 901;
  // The clock moved 901 seconds, one more than 15 × 60 = 900, so the failures no longer count.
  EXPECT_EQ(login("admin", "password1").status, 200);
}

TEST_F(SignInTest, UnknownUsersCostOneBcrypt) {
  // The counter may already be above zero, for instance from creating the user, so only
  // differences are compared. An unknown name must cost one hash like a wrong password, or the
  // answer time would tell which names exist.
  const std::uint64_t before = store::bcryptRuns();
  EXPECT_EQ(login("nobody", "password1").status, 401);
  EXPECT_EQ(store::bcryptRuns() - before, 1u);
  EXPECT_EQ(login("admin", "password2").status, 401);
  EXPECT_EQ(store::bcryptRuns() - before, 2u);
}

// Two attempts at once under a slow-mode user name from one client: one waits
// and is checked, the other is refused at once. Another client's attempts never
// take the owner's turn.
TEST_F(SignInTest, SlowModeAdmitsOneAttemptPerNameAndClient) {
  // The key holds the name trimmed and in lower case, so " ADMIN" and "admin " below both fall
  // under it. These failures are booked on the name alone, which is why clients 3 and 5 start
  // without any of their own.
  ServerTestHook::failLogin(app_.server(), "user:admin", 30);
  auto a = std::async(std::launch::async, [&] { return login(" ADMIN", "wrong-pass", 3).status; });
  auto b = std::async(std::launch::async, [&] { return login("admin ", "wrong-pass", 3).status; });
  // Gives both attempts time to reach the server, so that one is already waiting when the owner
  // signs in.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The owner, from elsewhere, while the attacker's attempt is waiting.
  EXPECT_EQ(login("Admin", "password1", 5).status, 200);
  // Either attempt may be the one that waits, so the two statuses are compared without order.
  std::multiset<int> statuses{a.get(), b.get()};
  EXPECT_EQ(statuses, (std::multiset<int>{401, 429}));
}

TEST_F(SignInTest, SlowModeOnOneNameRefusesNoOtherName) {
  constexpr int kNames = 6;
  // Each name is in slow mode, and below each gets one attempt from a client of its own (10 to
  // 15), so neither a shared name nor a shared address could explain a refusal.
  for (int i = 0; i < kNames; ++i)
    ServerTestHook::failLogin(app_.server(), "user:u" + std::to_string(i), 30);
  std::vector<std::future<int>> attempts;
  for (int i = 0; i < kNames; ++i)
    attempts.push_back(std::async(std::launch::async, [&, i] {
      return login("u" + std::to_string(i), "password1", 10 + i).status;
    }));
  std::multiset<int> statuses;
  for (auto& a : attempts) statuses.insert(a.get());
  // The users do not exist, so 401 means that the attempt was admitted and checked; a 429 would
  // show one name's turn blocking another's.
  EXPECT_EQ(statuses.count(401), static_cast<std::size_t>(kNames));
}

// Slow-mode attempts from many addresses hold every worker for their wait;
// /healthz never needs a worker or the database, so it answers meanwhile.
TEST_F(SignInTest, HealthAnswersWhileEveryWorkerWaits) {
  ServerTestHook::failLogin(app_.server(), "user:admin", 30);
  std::vector<std::future<int>> attempts;
  // Clients 100 to 163 are all different. From a single client only one attempt would wait and the
  // others would be refused at once, leaving workers free.
  for (int i = 0; i < 64; ++i)
    attempts.push_back(std::async(std::launch::async,
                                  [&, i] { return login("admin", "wrong-pass", 100 + i).status; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(app_.call("GET", "/healthz").status, 200);
  // Polls without waiting, straight after the health answer: at least one attempt must still be
  // running, otherwise the 200 might have come only after the workers were free again.
  bool waiting = false;
  for (auto& a : attempts)
    waiting = waiting || a.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  EXPECT_TRUE(waiting) << "the health check waited for the pool";
  // After their wait they all want a password hash at once: those beyond the
  // hashing places and their queue are told to come back.
  std::multiset<int> statuses;
  for (auto& a : attempts) statuses.insert(a.get());
  EXPECT_GT(statuses.count(401), 0u);
  EXPECT_EQ(statuses.count(401) + statuses.count(503), statuses.size());
}

// More sign-ins at once than password hashes may run and queue: every one is
// answered, those beyond the queue with 503 at once, which counts no failure.
TEST_F(SignInTest, HashingFloodIsAnsweredBusyBeyondItsQueue) {
  // The test assumes as many hashing places as cores, but at least two. With 4 cores that makes 4
  // × 4 + 8 = 24 senders, more than may run and queue together.
  const int places = static_cast<int>(std::max<std::size_t>(2, usableCores()));
  const int senders = 4 * places + 8;
  std::atomic<bool> go{false};
  std::vector<std::future<test::RawResponse>> attempts;
  for (int i = 0; i < senders; ++i)
    attempts.push_back(std::async(std::launch::async, [&, i] {
      while (!go) std::this_thread::yield();
      const std::string client =
          "X-Forwarded-For: 10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
      return app_.call("POST", "/api/v1/auth/login", with(kJSON, {client}),
                       credentials("nobody" + std::to_string(i), "password1"));
    }));
  go = true;
  std::multiset<int> statuses;
  for (auto& a : attempts) {
    // A future gives its value once, so the response is kept for both the status and the code.
    auto res = a.get();
    statuses.insert(res.status);
    if (res.status == 503) {
      EXPECT_EQ(codeOf(res), "auth.busy");
    }
  }
  // At least as many as there are places must get through to a real check; the sum below rules out
  // every status besides 401 and 503.
  EXPECT_GE(statuses.count(401), static_cast<std::size_t>(places));
  EXPECT_GT(statuses.count(503), 0u) << "every sign-in hashed at once";
  EXPECT_EQ(statuses.count(401) + statuses.count(503), statuses.size());
}

TEST_F(SignInTest, SessionEndsAtExactlyItsExpiry) {
  auto ok = login("admin", "password1");
  ASSERT_EQ(ok.status, 200);
  const std::string cookie = test::sessionCookieHeader(ok);
  // The clock stands still between requests, so the edge is exact: one second before the end the
  // session works, and at the end itself it is already gone.
  clock_ += store::kSessionSeconds - 1;
  EXPECT_EQ(app_.call("GET", "/api/v1/me", {cookie}).status, 200);
  clock_ += 1;
  auto expired = app_.call("GET", "/api/v1/me", {cookie});
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(codeOf(expired), "auth.required");
  // The next successful sign-in purges it.
  EXPECT_EQ(login("admin", "password1").status, 200);
  // Counts the rows directly, because an expired session looks the same over HTTP whether its row
  // is still there or not. Without the purge there would be 2.
  auto count = app_.store().withConn([](store::Conn& c) -> Result<std::int64_t> {
    return TRY(c.queryRow("SELECT COUNT(*) FROM sessions")).int64(0);
  });
  EXPECT_EQ(count.value_or(-1), 1);
}

TEST_F(SignInTest, SignOut) {
  // Without a session no CSRF header is asked for, and the answer still clears the cookie:
  // Max-Age=0 makes the browser drop it.
  auto bare = app_.call("POST", "/api/v1/auth/logout");
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body, "{\"ok\":true}\n");
  EXPECT_EQ(bare.header("Set-Cookie"), "tvn_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");

  const std::string cookie = test::sessionCookieHeader(login("admin", "password1"));
  // The refusal must leave the session alone; the next request signs out with the same cookie and
  // the header added.
  auto noCSRF = app_.call("POST", "/api/v1/auth/logout", {cookie});
  EXPECT_EQ(noCSRF.status, 403);
  EXPECT_EQ(codeOf(noCSRF), "auth.csrfMissing");
  EXPECT_EQ(app_.call("POST", "/api/v1/auth/logout", {cookie, "X-TVN-CSRF: 1"}).status, 200);
  // The old cookie is sent again on purpose: the session has to be over on the server, not just
  // cleared in the browser.
  EXPECT_EQ(app_.call("GET", "/api/v1/me", {cookie}).status, 401);
}

TEST_F(SignInTest, OwnPasswordChangeEndsOtherSessions) {
  // Two sign-ins of one user give two sessions; the change is made with the first, and the second
  // must end.
  const std::string mine = test::sessionCookieHeader(login("admin", "password1"));
  const std::string other = test::sessionCookieHeader(login("admin", "password1"));
  auto change = [&](const std::string& current, const std::string& next) {
    auto body = json::write(boost::json::object{{"current", current}, {"new", next}});
    return app_.call("POST", "/api/v1/auth/password", with(kJSON, {mine, "X-TVN-CSRF: 1"}), body);
  };
  // The current password is right here, so the 400 is about the new one alone. The password stays
  // as it was, which the next change relies on by giving "password1" again.
  auto shortNew = change("password1", "short");
  EXPECT_EQ(shortNew.status, 400);
  EXPECT_EQ(codeOf(shortNew), "auth.passwordTooShort");
  auto ok = change("password1", "password2");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  // The session that made the change goes on under its old cookie, so no new one is issued.
  EXPECT_FALSE(ok.has("Set-Cookie"));
  EXPECT_EQ(app_.call("GET", "/api/v1/me", {mine}).status, 200);
  EXPECT_EQ(app_.call("GET", "/api/v1/me", {other}).status, 401);

  // "password1" is the old password by now, so each of these is a wrong current password and
  // counts as a failure.
  for (int i = 0; i < 10; ++i) {
    auto wrong = change("password1", "password3");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(codeOf(wrong), "auth.wrongPassword");
  }
  // The current password is right this time, so 429 shows that the limit is tested before the
  // password.
  EXPECT_EQ(change("password2", "password3").status, 429);
}

}  // namespace
}  // namespace tvn
