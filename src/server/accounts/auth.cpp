// Sign-in status, first-account setup, sign-in, sign-out, own password, me.
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "base/crypto.h"
#include "base/utf8.h"
#include "server/accounts/accounts_api.h"
#include "server/accounts/codes.h"
#include "server/accounts/credentials.h"
#include "server/core/client_ip.h"
#include "server/core/respond.h"

namespace tvn {
using namespace server;

namespace {

constexpr std::string_view kSessionCookie = "tvn_session";
constexpr int kClientFailLimit = 10;    // failed sign-ins and setups per client
// Reaching this slows sign-ins for the name instead of refusing them, so failures by others do not
// lock the owner out. It is above the client limit, so one client is normally refused before it
// slows a name by itself.
constexpr int kSlowModeFailLimit = 30;  // failed sign-ins per user name
constexpr int kPasswordFailLimit = 10;  // wrong current passwords per account
constexpr auto kSlowModeWait = std::chrono::seconds(2);

struct SetupBody {
  std::string username;
  std::string password;
  std::string setup_token;
};
BOOST_DESCRIBE_STRUCT(SetupBody, (), (username, password, setup_token))

struct PasswordChange {
  std::string current;
  // The underscore is there because new is a C++ keyword.
  std::string new_;
};
BOOST_DESCRIBE_STRUCT(PasswordChange, (), (current, new_))

struct StatusAnswer {
  // Not on the omit list below, unlike setup_token_required and version.
  std::optional<User> user;
  bool setup_required = false;
  std::optional<bool> setup_token_required;  // only while no account exists
  std::string version;                       // only for a signed-in caller
};
BOOST_DESCRIBE_STRUCT(StatusAnswer, (), (user, setup_required, setup_token_required, version))
TVN_JSON_OMIT_EMPTY(StatusAnswer, setup_token_required, version)

struct UserAnswer {
  User user;
};
BOOST_DESCRIBE_STRUCT(UserAnswer, (), (user))

struct MeAnswer {
  std::string kind;
  // Exactly one of user and token is set, matching kind; the other is left out of the answer.
  std::optional<User> user = std::nullopt;
  std::optional<APIToken> token = std::nullopt;
};
BOOST_DESCRIBE_STRUCT(MeAnswer, (), (kind, user, token))
TVN_JSON_OMIT_EMPTY(MeAnswer, user, token)

void writeOK(http::Response& w) { writeJSON(w, 200, boost::json::object{{"ok", true}}); }

// The first session cookie of the request, "" when there is none.
std::string sessionCookie(const http::Request& r) {
  auto values = r.cookies(kSessionCookie);
  return values.empty() ? std::string() : values.front();
}

}  // namespace

// Used for both setting and clearing: an empty value with a maxAge of 0 makes the browser drop the
// cookie. Name and path must stay the same in both cases, or the old cookie would remain.
void AccountsApi::setSessionCookie(http::Response& w, const http::Request& r,
                                   std::string_view value, std::int64_t maxAge) {
  std::string cookie =
      fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly", kSessionCookie, value, maxAge);
  // Browsers do not accept Secure cookies over plain HTTP, so the attribute depends on how the
  // request arrived, judged with the configured proxies.
  if (secureRequest(r, cfg_.trustedProxies)) cookie += "; Secure";
  cookie += "; SameSite=Lax";
  w.header().add("Set-Cookie", cookie);
}

// The session is created first, so a store error sets no cookie. The cookie header has to be added
// before the body is written.
void AccountsApi::startSession(http::Response& w, const http::Request& r, const User& user) {
  auto token = store_.CreateSession(user.id);
  if (!token) return storeErr(w, token.error());
  setSessionCookie(w, r, *token, store::kSessionSeconds);
  writeJSON(w, 200, UserAnswer{user});
}

void AccountsApi::authStatus(http::Response& w, const http::Request& r) {
  auto count = store_.UserCount();
  if (!count) return storeErr(w, count.error());
  StatusAnswer answer;
  answer.setup_required = *count == 0;
  // Left unset once an account exists, which drops the field from the answer.
  if (*count == 0) answer.setup_token_required = !cfg_.setupToken.empty();
  // A caller with an API token has a principal but no user, and gets the same answer as a
  // signed-out one.
  if (const Principal* p = principalFrom(r); p && p->user) {
    answer.user = p->user;
    answer.version = cfg_.version;
  }
  writeJSON(w, 200, answer);
}

// Runs the cheap checks first (setup token, then credentials) and takes the lock and a hashing
// turn only for a request that passed them.
void AccountsApi::authSetup(http::Response& w, const http::Request& r) {
  SetupBody body;
  if (!decode(w, r, body)) return;
  if (!cfg_.setupToken.empty()) {
    std::string presented = body.setup_token;
    // The header counts only when the body has no token.
    if (presented.empty()) presented = std::string(r.header("X-TVN-Setup-Token"));
    const std::string clientKey = limitIP(r, cfg_.trustedProxies);
    if (loginLimiter_.blockedN(clientKey, kClientFailLimit))
      return writeError(w, 429, errs::tooManyAttempts);
    // The comparison time does not depend on where the first differing byte is, so it tells
    // nothing about the token.
    if (!crypto::constantTimeEqual(presented, cfg_.setupToken)) {
      loginLimiter_.fail(clientKey);
      return writeError(w, 403, errs::setupTokenInvalid);
    }
  }
  Credentials creds{std::move(body.username), std::move(body.password)};
  if (!validCredentials(w, creds)) return;
  // Held from the count to the creation of the user. Without it two requests could both read a
  // count of 0 and each create a first account.
  std::lock_guard lock(setupMu_);
  auto count = store_.UserCount();
  if (!count) return storeErr(w, count.error());
  if (*count > 0) return writeError(w, 409, errs::setupDone);
  auto turn = hashingTurn(w);
  if (!turn) return;
  auto user = store_.CreateUser(creds.username, creds.password);
  if (!user) return storeErr(w, user.error());
  startSession(w, r, *user);
}

// Order matters: the client limit comes first, so a blocked client takes neither a slow-mode slot
// nor a hashing turn, and the delay comes before the turn, so a sleeping request keeps no hash
// from running.
void AccountsApi::authLogin(http::Response& w, const http::Request& r) {
  Credentials creds;
  if (!decode(w, r, creds)) return;
  // A view into creds.username, which must stay unchanged while name is used.
  const std::string_view name = utf8::trimSpace(creds.username);
  const std::string clientKey = limitIP(r, cfg_.trustedProxies);
  // Lower case makes spellings share one count: " Bob " and "bob" both give "user:bob". The store
  // still gets the trimmed name in its original case.
  const std::string userKey = "user:" + utf8::lower(name);
  if (loginLimiter_.blockedN(clientKey, kClientFailLimit))
    return writeError(w, 429, errs::tooManyAttempts);
  // Declared outside the block so that the slot stays taken through the password check, until the
  // handler returns.
  std::optional<SlotLease> slot;
  if (loginLimiter_.blockedN(userKey, kSlowModeFailLimit)) {
    // Slow mode: each attempt is delayed, one at a time per user name and
    // client address, so attempts from elsewhere never take the owner's turn.
    const std::string slowKey = userKey + "|" + clientKey;
    if (auto taken = SlotLease::take(loginSlow_, slowKey, 1))
      slot.emplace(std::move(*taken));
    else
      return writeError(w, 429, errs::tooManyAttempts);
    std::this_thread::sleep_for(kSlowModeWait);
  }
  auto turn = hashingTurn(w);
  if (!turn) return;  // nothing counted: no password was checked
  auto user = store_.CheckPassword(name, creds.password);
  // Gives the turn back as soon as the hash is done, so the session work below does not hold up
  // other sign-ins.
  turn.reset();
  if (!user) {
    // An unknown name and a wrong password are counted and answered alike.
    loginLimiter_.fail(clientKey);
    loginLimiter_.fail(userKey);
    return writeError(w, 401, errs::invalidCredentials);
  }
  (void)store_.PurgeSessions();
  startSession(w, r, *user);
}

// Also succeeds without a session cookie, so signing out twice is harmless.
void AccountsApi::authLogout(http::Response& w, const http::Request& r) {
  if (std::string token = sessionCookie(r); !token.empty()) (void)store_.DeleteSession(token);
  setSessionCookie(w, r, "", 0);
  writeOK(w);
}

void AccountsApi::authPassword(http::Response& w, const http::Request& r) {
  // Relies on the session access of the route; without a signed-in user both dereferences would be
  // invalid.
  const User& me = *principalFrom(r)->user;
  PasswordChange body;
  if (!decode(w, r, body)) return;
  // Keyed by account and not by address, so changing address gives no fresh attempts.
  const std::string accountKey = fmt::format("pw:{}", me.id);
  if (loginLimiter_.blockedN(accountKey, kPasswordFailLimit))
    return writeError(w, 429, errs::tooManyAttempts);
  auto turn = hashingTurn(w);  // one turn for both hashes
  if (!turn) return;
  if (!store_.CheckPassword(me.username, body.current)) {
    loginLimiter_.fail(accountKey);
    return writeError(w, 403, errs::wrongPassword);
  }
  // Judged only after the current password was proved, so a wrong current one is counted even if
  // the new one is unacceptable.
  if (!validNewPassword(w, body.new_)) return;
  if (auto set = store_.SetPassword(me.id, body.new_); !set) return storeErr(w, set.error());
  // Reached only once the new password is stored. This request's token is passed along as the
  // session to keep, so the caller stays signed in.
  if (std::string token = sessionCookie(r); !token.empty())
    (void)store_.DeleteOtherSessions(me.id, token);
  writeOK(w);
}

// Serves both kinds of caller; one without a user is answered as a token.
void AccountsApi::me(http::Response& w, const http::Request& r) {
  const Principal& p = *principalFrom(r);
  if (p.user) return writeJSON(w, 200, MeAnswer{.kind = "user", .user = p.user});
  writeJSON(w, 200, MeAnswer{.kind = "token", .token = p.token});
}

}  // namespace tvn
