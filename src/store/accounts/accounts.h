#pragma once
// Accounts, browser sessions and API tokens: the records the store hands out
// and the helpers for their secrets. Session and token secrets are never
// stored, only their SHA-256; passwords are stored as bcrypt hashes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"

namespace tvn {

// One account. The password hash never leaves the store.
struct User {
  std::int64_t id = 0;
  std::string username;
  std::int64_t created_at = 0;
  std::int64_t last_login_at = 0;  // 0: never signed in
};
BOOST_DESCRIBE_STRUCT(User, (), (id, username, created_at, last_login_at))
TVN_JSON_OMIT_EMPTY(User, created_at, last_login_at)

// One API token. Its text and hash never leave the store.
struct APIToken {
  std::int64_t id = 0;
  std::string name;
  std::string prefix;  // first 11 characters of the token text
  bool can_write = false;
  std::int64_t created_by = 0;  // 0: made from the command line
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used_at = std::nullopt;  // absent until the first use
};
BOOST_DESCRIBE_STRUCT(APIToken, (),
                      (id, name, prefix, can_write, created_by, created_at, last_used_at))
TVN_JSON_OMIT_EMPTY(APIToken, created_by)

// A token just made: the only moment its full text is known.
struct CreatedAPIToken {
  APIToken token;
  std::string secret;
};
BOOST_DESCRIBE_STRUCT(CreatedAPIToken, (), (token, secret))

namespace store {

inline constexpr std::int64_t kSessionSeconds = 1209600;  // 14 days, never extended
inline constexpr int kBcryptCost = 10;
inline constexpr std::string_view kTokenTextPrefix = "tvn_";
inline constexpr std::size_t kTokenPrefixLength = 11;

// 32 random bytes in unpadded base64url: 43 characters. Fails only when the
// random source does.
[[nodiscard]] Result<std::string> randomToken();
// SHA-256 of the text as 64 lower-case hex characters.
std::string hashToken(std::string_view text);

// bcrypt at cost 10. A password containing a NUL byte is refused with
// errPasswordNUL(): the C library would hash only the part before it.
[[nodiscard]] Result<std::string> hashPassword(std::string_view password);
// Exactly one bcrypt comparison whatever the input. False for a hash that is
// not a 60-character $2a$/$2b$/$2y$ hash, and for a password that could never
// have been set (a NUL byte, more than 72 bytes).
bool passwordMatches(std::string_view hash, std::string_view password);
const apierr::Error& errPasswordNUL();
// bcrypt computations so far in this process, so tests can check that every
// password check costs exactly one.
std::uint64_t bcryptRuns();

}  // namespace store
}  // namespace tvn
