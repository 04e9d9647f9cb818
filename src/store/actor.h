#pragma once
// The author recorded on changes. Store operations write userID into the
// author's user column (NULL when 0 or less) and name beside it, so the name
// survives the account.
#include <cstdint>
#include <optional>
#include <string>

namespace tvn {

struct Actor {
  std::int64_t userID = 0;  // 0: no account acts (an API token, or no caller)
  std::string name;         // user name, "Token: <name>", or "" for no caller
};

// The value for the author's user column: the user id, or NULL for none.
inline std::optional<std::int64_t> userColumn(const Actor& by) {
  if (by.userID > 0) return by.userID;
  return std::nullopt;
}

}  // namespace tvn
