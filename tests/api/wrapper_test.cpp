/*
 * Drives a live server over loopback HTTP to check who may call a route at each access level,
 * which refusal code comes back, and which public address the server remembers. The fixture makes
 * one account, a session cookie and two tokens, and the tests send these as raw header lines. The
 * remembered address lives in the server and in the seen_base setting of the store, so the order
 * of requests matters: the first signed-in one fixes the value.
 */
#include <gtest/gtest.h>

#include "accounts_support.h"

namespace tvn {
namespace {

using test::codeOf;
using test::LiveApp;

// One account, a session, a read-only and a write token, and a probe route
// per access level that serves every method.
class WrapperTest : public ::testing::Test {
 protected:
  // A failed ASSERT here also skips the test body, so the tests use the account, session and
  // tokens without checking them again.
  void SetUp() override {
    auto user = app_.store().CreateUser("admin", "password1");
    ASSERT_TRUE(user.has_value());
    userID_ = user->id;
    session_ = test::sessionFor(app_.store(), userID_);
    // The second argument separates the two tokens: false gives one that is refused at the write
    // level, true one that is accepted there.
    auto ro = app_.store().CreateAPIToken("ro", false, userID_);
    auto rw = app_.store().CreateAPIToken("rw", true, 0);
    ASSERT_TRUE(ro && rw);
    readToken_ = ro->secret;
    writeToken_ = rw->secret;
    ServerTestHook::probe(app_.server(), "/t/public", Access::publicAccess);
    ServerTestHook::probe(app_.server(), "/t/read", Access::read);
    ServerTestHook::probe(app_.server(), "/t/write", Access::write);
    ServerTestHook::probe(app_.server(), "/t/session", Access::session);
  }

  LiveApp app_;
  std::int64_t userID_ = 0;
  std::string session_, readToken_, writeToken_;
};

// Each caller kind is tried at four levels with seven methods. For example, the write token with
// POST on /t/session takes unsafe[3], sessionRequired, so 401 is expected. A session without the
// CSRF header gets 403 for POST even on /t/public, while a request with no caller passes there.
TEST_F(WrapperTest, CallerKindByLevelByMethod) {
  struct Want {
    int status;
    const char* code;
  };
  const Want ok{200, ""};
  const Want required{401, "auth.required"};
  const Want sessionRequired{401, "auth.sessionRequired"};
  const Want readOnly{403, "auth.tokenReadOnly"};
  const Want csrf{403, "auth.csrfMissing"};
  struct Kind {
    const char* name;
    std::vector<std::string> headers;
    // The index is the access level and must follow the order of paths below, or a row would be
    // checked against the wrong route.
    Want safe[4];    // GET and HEAD: public, read, write, session
    Want unsafe[4];  // every other method
  };
  // Has the token prefix but matches no created token. The first case using it also sends a valid
  // cookie and CSRF header and still expects 401, so a failed bearer must not fall back to the
  // cookie.
  const std::string unknown = "tvn_" + std::string(43, 'A');
  const Kind kinds[] = {
      {"no caller",
       {},
       {ok, required, required, sessionRequired},
       {ok, required, required, sessionRequired}},
      {"unknown bearer with a valid cookie",
       {"Authorization: Bearer " + unknown, session_, "X-TVN-CSRF: 1"},
       {ok, required, required, sessionRequired},
       {ok, required, required, sessionRequired}},
      // The wire drops the trailing blank, so this is no bearer token at all.
      {"bare Bearer with a valid cookie",
       {"Authorization: Bearer ", session_},
       {ok, ok, ok, ok},
       {csrf, csrf, csrf, csrf}},
      {"read token",
       {"Authorization: Bearer " + readToken_},
       {ok, ok, readOnly, sessionRequired},
       {ok, ok, readOnly, sessionRequired}},
      {"write token, no CSRF header needed",
       {"Authorization: Bearer " + writeToken_},
       {ok, ok, ok, sessionRequired},
       {ok, ok, ok, sessionRequired}},
      {"session with X-TVN-CSRF", {session_, "X-TVN-CSRF: 1"}, {ok, ok, ok, ok}, {ok, ok, ok, ok}},
      {"session without X-TVN-CSRF", {session_}, {ok, ok, ok, ok}, {csrf, csrf, csrf, csrf}},
      {"session with an empty X-TVN-CSRF",
       {session_, "X-TVN-CSRF:"},
       {ok, ok, ok, ok},
       {csrf, csrf, csrf, csrf}},
      {"lower-case bearer alone",
       {"Authorization: bearer " + writeToken_},
       {ok, required, required, sessionRequired},
       {ok, required, required, sessionRequired}},
      {"lower-case bearer: the cookie decides",
       {"Authorization: bearer " + unknown, session_},
       {ok, ok, ok, ok},
       {csrf, csrf, csrf, csrf}},
      {"expired-looking cookie",
       {"Cookie: tvn_session=nothing"},
       {ok, required, required, sessionRequired},
       {ok, required, required, sessionRequired}},
  };
  const char* paths[4] = {"/t/public", "/t/read", "/t/write", "/t/session"};
  const char* methods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  for (const Kind& k : kinds) {
    for (int level = 0; level < 4; ++level) {
      for (const char* method : methods) {
        SCOPED_TRACE(std::string(k.name) + " " + method + " " + paths[level]);
        const bool safe = std::string_view(method) == "GET" || std::string_view(method) == "HEAD";
        const Want& want = safe ? k.safe[level] : k.unsafe[level];
        auto res = app_.call(method, paths[level], k.headers);
        EXPECT_EQ(res.status, want.status);
        // An answer to HEAD carries no body, so there is no error code to parse and the status
        // alone is checked. An empty code marks the accepted cases.
        if (*want.code && std::string_view(method) != "HEAD") {
          EXPECT_EQ(codeOf(res), want.code);
          // Only the CSRF refusal names something.
          EXPECT_EQ(test::parse(res).as_object().contains("params"),
                    std::string_view(want.code) == "auth.csrfMissing");
        }
      }
    }
  }
}

TEST_F(WrapperTest, OnlyTheFirstSessionCookieCounts) {
  // session_ is a whole header line; cutting the "Cookie: " prefix leaves the name=value pair,
  // which can then be joined with a second cookie.
  const std::string value = session_.substr(std::string("Cookie: ").size());
  auto firstValid = app_.call("GET", "/t/read", {"Cookie: " + value + "; tvn_session=bogus"});
  EXPECT_EQ(firstValid.status, 200);
  auto firstBogus = app_.call("GET", "/t/read", {"Cookie: tvn_session=bogus; " + value});
  EXPECT_EQ(firstBogus.status, 401);
  // Two separate Cookie lines count like one joined line: the bogus value arrives first, so the
  // valid one after it does not help.
  auto twoLines = app_.call("GET", "/t/read", {"Cookie: tvn_session=bogus", session_});
  EXPECT_EQ(twoLines.status, 401);
}

TEST_F(WrapperTest, ActorAndCallerReachTheHandler) {
  auto asUser = app_.call("GET", "/api/v1/me", {session_});
  EXPECT_EQ(asUser.status, 200);
  auto u = test::parse(asUser);
  EXPECT_EQ(u.at("kind"), "user");
  EXPECT_EQ(u.at("user").at("username"), "admin");
  auto asToken = app_.call("GET", "/api/v1/me", {"Authorization: Bearer " + readToken_});
  EXPECT_EQ(asToken.status, 200);
  auto t = test::parse(asToken);
  EXPECT_EQ(t.at("kind"), "token");
  EXPECT_EQ(t.at("token").at("name"), "ro");
  EXPECT_FALSE(t.at("token").as_object().contains("secret"));
}

// Sends one request with a Host of our choosing.
int callWithHost(std::uint16_t port, const std::string& host, const std::string& cookie) {
  // Goes around LiveApp::call because that writes its own Host line. The cookie argument is a
  // complete header line, and 0 comes back when no response could be read.
  test::RawConn c("127.0.0.1", port);
  c.send("GET /t/read HTTP/1.1\r\nHost: " + host + "\r\n" + cookie +
         "\r\nConnection: close\r\n\r\n");
  auto res = c.read();
  return res ? res->status : 0;
}

TEST_F(WrapperTest, RemembersTheFirstSignedInAddress) {
  EXPECT_EQ(app_.server().core().publicBase(), "");
  // Tokens and anonymous callers record nothing.
  EXPECT_EQ(app_.call("GET", "/t/read", {"Authorization: Bearer " + readToken_}).status, 200);
  EXPECT_EQ(app_.server().core().publicBase(), "");
  // A refused request of a signed-in user still records.
  EXPECT_EQ(app_.call("POST", "/t/public", {session_}).status, 403);
  // The address is built from the Host line that request() writes, with http as the scheme because
  // no proxy header was sent.
  const std::string want = "http://127.0.0.1:" + std::to_string(app_.port());
  EXPECT_EQ(app_.server().core().publicBase(), want);
  EXPECT_EQ(callWithHost(app_.port(), "other.example:9000", session_), 200);
  EXPECT_EQ(app_.server().core().publicBase(), want);
  EXPECT_EQ(app_.store().Setting("seen_base").value_or(""), want);
  // A new server over the same database reads it back.
  auto again = Server::New(app_.store(), Config{});
  EXPECT_EQ(again->core().publicBase(), want);
  // Choosing the current address replaces the remembered one at once.
  app_.server().core().rememberBase("https://feedback.example");
  EXPECT_EQ(app_.server().core().publicBase(), "https://feedback.example");
  EXPECT_EQ(app_.store().Setting("seen_base").value_or(""), "https://feedback.example");
}

// The Config is left unadjusted, so the test relies on the default accepting the loopback peer as
// a proxy. Its X-Forwarded-Proto then sets the scheme to https, while host and port still match
// the Host line.
TEST(Wrapper, TrustedProxyMakesTheAddressSecure) {
  LiveApp app;
  auto user = app.store().CreateUser("admin", "password1");
  ASSERT_TRUE(user.has_value());
  ServerTestHook::probe(app.server(), "/t/read", Access::read);
  auto res = app.call("GET", "/t/read",
                      {test::sessionFor(app.store(), user->id), "X-Forwarded-Proto: https"});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(app.server().core().publicBase(), "https://127.0.0.1:" + std::to_string(app.port()));
}

TEST(Wrapper, PublicURLWinsAndNothingIsRecorded) {
  LiveApp app([](Config& c) { c.publicURL = "https://feedback.example"; });
  auto user = app.store().CreateUser("admin", "password1");
  ASSERT_TRUE(user.has_value());
  ServerTestHook::probe(app.server(), "/t/read", Access::read);
  EXPECT_EQ(app.call("GET", "/t/read", {test::sessionFor(app.store(), user->id)}).status, 200);
  EXPECT_EQ(app.server().core().publicBase(), "https://feedback.example");
  // The fallback "x" differs from the expected empty text, so a failed lookup cannot pass for an
  // unset setting.
  EXPECT_EQ(app.store().Setting("seen_base").value_or("x"), "");
}

}  // namespace
}  // namespace tvn
