/*
 * Sets up the accounts part of the server: the constructor keeps references to the store,
 * configuration and clock of the core, sizes the password hashing pool and then registers the
 * handlers with their access level. Handlers that hash passwords first ask for a turn and stop
 * when they get none, because the 503 has then been written.
 */
#include "server/accounts/accounts_api.h"

#include <algorithm>
#include <chrono>

#include "base/cores.h"
#include "server/accounts/codes.h"
#include "server/core/respond.h"

namespace tvn {

namespace {

// About one password hash per core; twice as many may queue, briefly.
int hashers() { return static_cast<int>(std::max<std::size_t>(2, usableCores())); }
// Bounds how long a request holds its worker while it queues for a hash.
constexpr auto kHashingWait = std::chrono::seconds(2);

}  // namespace

// With 8 usable cores the pool gets 8, 8 and 16; a single core still gives 2, 2 and 4. The
// references require the core to outlive this object.
AccountsApi::AccountsApi(Core& core)
    : core_(core),
      store_(core.store()),
      cfg_(core.config()),
      now_(core.clock()),
      hashing_(hashers(), hashers(), 2 * hashers()) {
  routes();
}

// The lease covers the hashing only while the caller keeps it.
std::optional<Admission::Lease> AccountsApi::hashingTurn(http::Response& w) {
  auto turn = hashing_.take(1, kHashingWait);
  if (!turn) server::writeError(w, 503, errs::passwordsBusy);
  return turn;
}

// Handlers under session access may rely on a signed-in user.
void AccountsApi::routes() {
  auto on = [this](auto method) { return bindHandler(this, method); };
  core_.route("GET /api/v1/auth/status", Access::publicAccess, on(&AccountsApi::authStatus));
  core_.route("POST /api/v1/auth/setup", Access::publicAccess, on(&AccountsApi::authSetup));
  core_.route("POST /api/v1/auth/login", Access::publicAccess, on(&AccountsApi::authLogin));
  core_.route("POST /api/v1/auth/logout", Access::publicAccess, on(&AccountsApi::authLogout));
  core_.route("POST /api/v1/auth/password", Access::session, on(&AccountsApi::authPassword));
  core_.route("GET /api/v1/me", Access::read, on(&AccountsApi::me));
  core_.route("GET /api/v1/users", Access::session, on(&AccountsApi::listUsers));
  core_.route("POST /api/v1/users", Access::session, on(&AccountsApi::createUser));
  core_.route("DELETE /api/v1/users/{id}", Access::session, on(&AccountsApi::deleteUser));
  core_.route("PUT /api/v1/users/{id}/password", Access::session, on(&AccountsApi::resetPassword));
  core_.route("GET /api/v1/tokens", Access::session, on(&AccountsApi::listTokens));
  core_.route("POST /api/v1/tokens", Access::session, on(&AccountsApi::createToken));
  core_.route("DELETE /api/v1/tokens/{id}", Access::session, on(&AccountsApi::deleteToken));
}

}  // namespace tvn
