// Account management: list, create, delete, reset another account's password.
#include "server/accounts/accounts_api.h"
#include "server/accounts/codes.h"
#include "server/accounts/credentials.h"
#include "server/core/respond.h"
#include "store/accounts/codes.h"

namespace tvn {
using namespace server;

namespace {

struct PasswordReset {
  std::string password;
};
BOOST_DESCRIBE_STRUCT(PasswordReset, (), (password))

}  // namespace

void AccountsApi::listUsers(http::Response& w, const http::Request&) {
  auto users = store_.ListUsers();
  if (!users) return storeErr(w, users.error());
  writeJSON(w, 200, *users);
}

void AccountsApi::createUser(http::Response& w, const http::Request& r) {
  Credentials creds;
  if (!decode(w, r, creds)) return;
  if (!validCredentials(w, creds)) return;
  // Asked for only after the input checks, so a refused body takes no hashing turn. The turn is
  // held until the function returns and so covers CreateUser; without one, the request ends here.
  auto turn = hashingTurn(w);
  if (!turn) return;
  auto user = store_.CreateUser(creds.username, creds.password);
  if (!user) return storeErr(w, user.error());
  writeJSON(w, 201, *user);
}

void AccountsApi::deleteUser(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  // Compared before the store is asked, so an own account is refused even when others exist.
  if (*id == principalFrom(r)->user->id) return writeError(w, 400, errs::userDeleteSelf);
  auto deleted = store_.DeleteUser(*id);
  if (!deleted) {
    // The store refuses to remove the last account; its error is passed on as a 400, while other
    // failures go through storeErr.
    if (apierr::Is(deleted.error(), errs::userLastAccount))
      return writeError(w, 400, deleted.error());
    return storeErr(w, deleted.error());
  }
  w.writeHeader(204);
}

void AccountsApi::resetPassword(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  PasswordReset body;
  if (!decode(w, r, body)) return;
  if (!validNewPassword(w, body.password)) return;
  auto turn = hashingTurn(w);
  if (!turn) return;
  if (auto set = store_.SetPassword(*id, body.password); !set) return storeErr(w, set.error());
  // The password is set, so the turn goes back before the session work and not only at return.
  turn.reset();
  // Sessions are touched only after SetPassword succeeded, so a failed reset signs nobody out. For
  // an own reset the cookie tells which session to keep; for another account all sessions go.
  if (*id == principalFrom(r)->user->id) {
    if (auto keep = r.cookies("tvn_session"); !keep.empty())
      (void)store_.DeleteOtherSessions(*id, keep.front());
  } else {
    (void)store_.DeleteUserSessions(*id);
  }
  w.writeHeader(204);
}

}  // namespace tvn
