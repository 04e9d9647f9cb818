#pragma once
// Who is calling: the wrapper attaches the caller to the request, handlers read
// it back here.
#include <optional>

#include "http/request.h"
#include "store/accounts/accounts.h"
#include "store/actor.h"

namespace tvn {

// The authenticated caller of a request: exactly one of the two is set.
struct Principal {
  std::optional<User> user = std::nullopt;       // signed in with a session
  std::optional<APIToken> token = std::nullopt;  // presented an API token
};

// The caller the wrapper attached; nullptr on unwrapped routes and for
// anonymous callers.
const Principal* principalFrom(const http::Request& r);

// The id of the signed-in user of a session-only route; 0 for none.
std::int64_t userIDFrom(const http::Request& r);

// The author of a change made by this request: a user's id and name, for a
// token no id and "Token: " + its name, for no caller nothing.
Actor actorOf(const http::Request& r);

}  // namespace tvn
