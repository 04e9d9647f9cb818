#pragma once
// Accounts: sign-in and first-account setup, the caller's own password, users
// and API tokens.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/admission.h"
#include "server/core/core.h"
#include "server/core/limiter.h"
#include "store/accounts/accounts.h"

namespace tvn {

class AccountsApi {
 public:
  explicit AccountsApi(Core& core);
  AccountsApi(const AccountsApi&) = delete;
  AccountsApi& operator=(const AccountsApi&) = delete;

 private:
  void routes();
  void setSessionCookie(http::Response& w, const http::Request& r, std::string_view value,
                        std::int64_t maxAge);
  void startSession(http::Response& w, const http::Request& r, const User& user);
  // A turn at password hashing, or nullopt after answering 503.
  std::optional<Admission::Lease> hashingTurn(http::Response& w);

  void authStatus(http::Response& w, const http::Request& r);
  void authSetup(http::Response& w, const http::Request& r);
  void authLogin(http::Response& w, const http::Request& r);
  void authLogout(http::Response& w, const http::Request& r);
  void authPassword(http::Response& w, const http::Request& r);
  void me(http::Response& w, const http::Request& r);
  void listUsers(http::Response& w, const http::Request& r);
  void createUser(http::Response& w, const http::Request& r);
  void deleteUser(http::Response& w, const http::Request& r);
  void resetPassword(http::Response& w, const http::Request& r);
  void listTokens(http::Response& w, const http::Request& r);
  void createToken(http::Response& w, const http::Request& r);
  void deleteToken(http::Response& w, const http::Request& r);

  friend struct ServerTestHook;  // tests pre-fill the limiter
  Core& core_;
  Store& store_;
  const Config& cfg_;
  const NowFunc& now_;
  std::mutex setupMu_;  // one first-account setup at a time
  LoginLimiter loginLimiter_{[this] { return now_(); }};
  Inflight loginSlow_;  // slow-mode sign-in slots
  // Password hashes (sign-in, setup, password changes, new accounts) run a
  // few at a time, about one per core, so a flood of sign-ins neither fills
  // the shared workers nor takes every core; a short queue waits, the rest
  // are answered 503 at once.
  Admission hashing_;
};

}  // namespace tvn
