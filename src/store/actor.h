#pragma once
// The author recorded on changes. Store operations write userID into the
// author's user column (NULL when 0 or less) and name beside it, so the name
// survives the account.
#include <cstdint>
#include <string>

namespace tvn {

struct Actor {
  std::int64_t userID = 0;  // 0: no account acts (an API token, or no caller)
  std::string name;         // user name, "Token: <name>", or "" for no caller
};

}  // namespace tvn
