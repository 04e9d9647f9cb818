/*
 * Reads the caller back from the request's untyped slot and derives the user id and change author
 * from it.
 */
#include "server/core/principal.h"

namespace tvn {

const Principal* principalFrom(const http::Request& r) {
  // The pointer form yields nullptr instead of throwing when the slot is empty or holds another
  // type.
  return std::any_cast<Principal>(&r.caller);
}

std::int64_t userIDFrom(const http::Request& r) {
  const Principal* p = principalFrom(r);
  return p && p->user ? p->user->id : 0;
}

Actor actorOf(const http::Request& r) {
  const Principal* p = principalFrom(r);
  if (!p) return {};
  if (p->user) return {.userID = p->user->id, .name = p->user->username};
  if (p->token) return {.userID = 0, .name = "Token: " + p->token->name};
  return {};
}

}  // namespace tvn
