/*
 * Checks how the caller attached to a request is turned into the actor. A user gives its id and
 * name; a token gives id 0 and its name with a "Token: " prefix.
 */
#include "server/core/principal.h"

#include <gtest/gtest.h>

namespace tvn {
namespace {

Principal asUser(std::int64_t id, std::string name) {
  User u;
  u.id = id;
  u.username = std::move(name);
  return Principal{.user = u};
}

// The token's own id and its creator's id are both set, so the expected 0 shows that neither
// reaches the actor.
Principal asToken(std::string name, std::int64_t createdBy) {
  APIToken t;
  t.id = 3;
  t.name = std::move(name);
  t.created_by = createdBy;
  return Principal{.token = t};
}

TEST(ActorOf, FromTheAttachedCaller) {
  struct Case {
    const char* name;
    std::optional<Principal> caller;
    std::int64_t wantID;
    const char* wantName;
  };
  const Case cases[] = {
      {"no caller (unwrapped route)", std::nullopt, 0, ""},
      {"signed-in user", asUser(7, "ann"), 7, "ann"},
      {"token of an account", asToken("ci", 7), 0, "Token: ci"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request r;
    // Left unset when there is no caller, and principalFrom must then return null.
    if (c.caller) r.caller = *c.caller;
    Actor a = actorOf(r);
    EXPECT_EQ(a.userID, c.wantID);
    EXPECT_EQ(a.name, c.wantName);
    EXPECT_EQ(principalFrom(r) != nullptr, c.caller.has_value());
  }
}

}  // namespace
}  // namespace tvn
