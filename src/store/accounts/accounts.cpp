/*
 * Hashes passwords with bcrypt and random tokens with SHA-256, and runs the SQL that stores,
 * checks and deletes them. Password hashing stays outside the withConn callbacks, because it is
 * slow by design. A token is found by hashing the presented text and looking for that hash. Times
 * come from now() and are compared with stored values in seconds.
 */
#include "store/accounts/accounts.h"

#include <crypt.h>

#include <atomic>
#include <memory>

#include "base/codec.h"
#include "base/crypto.h"
#include "store/accounts/account_ops.h"
#include "store/accounts/codes.h"
#include "store/codes.h"

namespace tvn {

namespace store {

namespace {

// 7 characters of prefix and cost ("$2b$10$"), 22 of salt and 31 of digest.
constexpr std::size_t kBcryptLength = 60;
constexpr std::size_t kPasswordMaxBytes = 72;  // bcrypt reads no further

std::atomic<std::uint64_t> bcryptCount{0};

// bcrypt of phrase under setting (a salt or a full hash); "" on failure.
std::string bcrypt(std::string_view phrase, const char* setting) {
  bcryptCount.fetch_add(1, std::memory_order_relaxed);
  // The work area is too large to put on the stack without care, and make_unique zeroes it, as the
  // library expects before first use.
  auto data = std::make_unique<crypt_data>();
  // crypt_rn reads a C string, and a view need not end in a NUL.
  const std::string terminated(phrase);
  const char* out = crypt_rn(terminated.c_str(), setting, data.get(), sizeof(crypt_data));
  // An output starting with '*' is the library's failure mark and never a hash, so it is treated
  // like null.
  if (!out || out[0] == '*') return {};
  return out;
}

// Looks at length and prefix only. A malformed rest is left for crypt_rn to reject, which is why
// passwordMatches also tests for an empty result.
bool isBcrypt(std::string_view hash) {
  return hash.size() == kBcryptLength &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

// The hash that unknown user names and unusable stored hashes are compared
// against, so every check costs one bcrypt. Its salt is fixed: it guards no
// account, and making it cannot fail on the random source.
std::string makeDummyHash() {
  static constexpr char kSaltBytes[16] = {'t', 'a', 'l', 'v', 'e', 'n', 'o', 'r',
                                          'd', 'u', 'm', 'm', 'y', 's', 'l', 't'};
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // The cost is that of new hashes, so comparing against the dummy takes about as long as against
  // a real account.
  if (!crypt_gensalt_rn("$2b$", kBcryptCost, kSaltBytes, sizeof kSaltBytes, salt, sizeof salt))
    return {};
  return bcrypt("quietfox", salt);
}

// Computed once during static initialisation, so bcryptRuns() may already be above zero before the
// first check; compare differences, not totals.
const std::string kDummyHash = makeDummyHash();

}  // namespace

std::uint64_t bcryptRuns() { return bcryptCount.load(std::memory_order_relaxed); }

const apierr::Error& errPasswordNUL() {
  static const apierr::Error err =
      apierr::New("auth.passwordInvalid", "password must not contain NUL characters");
  return err;
}

Result<std::string> randomToken() {
  std::string bytes = TRY(crypto::randomBytes(32));
  // 32 bytes are ten groups of 3 (40 characters) and 2 bytes over (3 characters), hence 43.
  return codec::base64URLEncode(bytes);
}

// Unsalted, so the same text gives the same hash and SQL can search by it. A fast digest is enough
// because the secret part of a token is 32 random bytes, not a chosen password.
std::string hashToken(std::string_view text) { return crypto::sha256Hex(text); }

Result<std::string> hashPassword(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return Fail(errPasswordNUL());
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // With a null byte source the library draws the salt from the operating system's random source.
  if (!crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, salt, sizeof salt))
    return Fail(apierr::Internal("bcrypt: no salt"));
  std::string hash = bcrypt(password, salt);
  if (hash.empty()) return Fail(apierr::Internal("bcrypt: hashing failed"));
  return hash;
}

bool passwordMatches(std::string_view hash, std::string_view password) {
  // Decides the answer but does not cut the work short: the bcrypt below runs either way.
  const bool usable = isBcrypt(hash) && password.find('\0') == std::string_view::npos &&
                      password.size() <= kPasswordMaxBytes;
  const std::string against(usable ? hash : std::string_view(kDummyHash));
  // A full hash serves as the setting, since bcrypt takes cost and salt from its start. Without a
  // NUL, find gives npos and substr keeps the whole password.
  const std::string got = bcrypt(password.substr(0, password.find('\0')), against.c_str());
  // usable is tested again so that matching the dummy hash can never count as success.
  return usable && !got.empty() && crypto::constantTimeEqual(got, hash);
}

}  // namespace store

using store::hashToken;

Result<std::int64_t> AccountOps::UserCount() {
  return withReader([](Conn& c) -> Result<std::int64_t> {
    // COUNT(*) gives one row even for an empty table, so no user at all reads as 0.
    auto row = TRY(c.queryRow("SELECT COUNT(*) FROM users"));
    return row.int64(0);
  });
}

Result<std::vector<User>> AccountOps::ListUsers() {
  return withReader([](Conn& c) -> Result<std::vector<User>> {
    auto rows =
        TRY(c.query("SELECT id, username, created_at, last_login_at FROM users ORDER BY username"));
    std::vector<User> out;
    // A failure while stepping returns the error and drops the users read so far.
    while (TRY(rows.next())) {
      User u;
      // Filled by position: the arguments must keep the order of the SELECT list.
      rows.scan(u.id, u.username, u.created_at, u.last_login_at);
      out.push_back(std::move(u));
    }
    return out;
  });
}

Result<User> AccountOps::CreateUser(std::string_view name, std::string_view password) {
  const std::string hash = TRY(store::hashPassword(password));
  return withConn([&](Conn& c) -> Result<User> {
    // A failed count is treated as none: the unique column still refuses a duplicate.
    std::int64_t taken = 0;
    // Lets a duplicate name answer with usernameTaken instead of the error of a failed INSERT.
    if (auto row = c.queryRow("SELECT COUNT(*) FROM users WHERE username = ?", name))
      taken = row->int64(0);
    if (taken > 0) return Fail(errs::usernameTaken);
    const std::int64_t created = now();
    auto res =
        TRY(c.exec("INSERT INTO users (username, password_hash, created_at) VALUES (?, ?, ?)", name,
                   hash, created));
    return User{.id = res.lastInsertId, .username = std::string(name), .created_at = created};
  });
}

Result<void> AccountOps::DeleteUser(std::int64_t id) {
  return withConn([&](Conn& c) -> Result<void> {
    // The last-account rule lives in the statement, so concurrent deletions keep it.
    auto res =
        TRY(c.exec("DELETE FROM users WHERE id = ? AND (SELECT COUNT(*) FROM users) > 1", id));
    if (res.rowsAffected > 0) {
      // A separate statement after the user row has gone; a caller that needs both deletions or
      // neither must wrap the call in a transaction.
      TRY(c.exec("DELETE FROM api_tokens WHERE created_by = ?", id));
      return {};
    }
    // Nothing was deleted, so find out why. With user 1 as the only account, id 7 gives notFound
    // and id 1 gives userLastAccount.
    auto exists = c.queryRow("SELECT COUNT(*) FROM users WHERE id = ?", id);
    if (!exists || exists->int64(0) == 0) return Fail(errs::notFound);
    return Fail(errs::userLastAccount);
  });
}

// An unknown name and a wrong password both give errs::notFound, so the caller cannot tell them
// apart.
Result<User> AccountOps::CheckPassword(std::string_view name, std::string_view password) {
  auto found = withConn([&](Conn& c) -> Result<std::pair<User, std::string>> {
    auto row =
        TRY(c.queryRow("SELECT id, username, password_hash FROM users WHERE username = ?", name));
    std::pair<User, std::string> out;
    // Only id and username are filled; the times in the returned User stay 0.
    row.scan(out.first.id, out.first.username, out.second);
    return out;
  });
  if (!found) {
    (void)store::passwordMatches("", password);  // the same work as a wrong password
    if (apierr::Is(found.error(), store::errNotFound())) return Fail(errs::notFound);
    return Fail(found.error());
  }
  if (!store::passwordMatches(found->second, password)) return Fail(errs::notFound);
  return found->first;
}

Result<void> AccountOps::SetPassword(std::int64_t id, std::string_view password) {
  const std::string hash = TRY(store::hashPassword(password));
  return withConn([&](Conn& c) -> Result<void> {
    auto res = TRY(c.exec("UPDATE users SET password_hash = ? WHERE id = ?", hash, id));
    if (res.rowsAffected == 0) return Fail(errs::notFound);
    return {};
  });
}

Result<std::string> AccountOps::CreateSession(std::int64_t userID) {
  std::string token = TRY(store::randomToken());
  return withConn([&](Conn& c) -> Result<std::string> {
    // One clock reading serves both statements. The last_login_at update is best effort: its
    // result is dropped and the session is still made.
    const std::int64_t t = now();
    (void)c.exec("UPDATE users SET last_login_at = ? WHERE id = ?", t, userID);
    // The expiry is fixed here: a session made at 1000 gets 1000 + 1209600 = 1210600.
    TRY(c.exec("INSERT INTO sessions (token_hash, user_id, expires_at) VALUES (?, ?, ?)",
               hashToken(token), userID, t + store::kSessionSeconds));
    return token;
  });
}

Result<User> AccountOps::SessionUser(std::string_view token) {
  const std::string hash = hashToken(token);  // before a reader is taken
  return withOneRead([&](Conn& c) -> Result<User> {
    // Unknown token, expired session and deleted user all leave no row, and that error passes on
    // without becoming errs::notFound. A session expiring at 1210600 is last accepted at 1210599.
    auto row = TRY(
        c.queryRow("SELECT u.id, u.username, u.created_at FROM sessions s "
                   "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? AND s.expires_at > ?",
                   hash, now()));
    User u;
    row.scan(u.id, u.username, u.created_at);
    return u;
  });
}

Result<void> AccountOps::DeleteSession(std::string_view token) {
  return withConn([&](Conn& c) -> Result<void> {
    // A token without a session deletes nothing and still succeeds.
    TRY(c.exec("DELETE FROM sessions WHERE token_hash = ?", hashToken(token)));
    return {};
  });
}

Result<void> AccountOps::DeleteUserSessions(std::int64_t userID) {
  return withConn([&](Conn& c) -> Result<void> {
    TRY(c.exec("DELETE FROM sessions WHERE user_id = ?", userID));
    return {};
  });
}

Result<void> AccountOps::DeleteOtherSessions(std::int64_t userID, std::string_view keepToken) {
  return withConn([&](Conn& c) -> Result<void> {
    // If keepToken matches none of this user's sessions, all of them are deleted.
    TRY(c.exec("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?", userID,
               hashToken(keepToken)));
    return {};
  });
}

Result<void> AccountOps::PurgeSessions() {
  return withConn([&](Conn& c) -> Result<void> {
    // The exact opposite of the test in SessionUser, so no session still accepted there is
    // removed.
    TRY(c.exec("DELETE FROM sessions WHERE expires_at <= ?", now()));
    return {};
  });
}

Result<CreatedAPIToken> AccountOps::CreateAPIToken(std::string_view name, bool canWrite,
                                                   std::int64_t createdBy) {
  // 4 + 43 = 47 characters; the stored prefix of 11 shows "tvn_" and 7 random characters.
  std::string text = std::string(store::kTokenTextPrefix) + TRY(store::randomToken());
  return withConn([&](Conn& c) -> Result<CreatedAPIToken> {
    APIToken t{.name = std::string(name),
               .prefix = text.substr(0, store::kTokenPrefixLength),
               .can_write = canWrite,
               .created_by = createdBy,
               .created_at = now()};
    auto res =
        TRY(c.exec("INSERT INTO api_tokens (name, token_hash, prefix, can_write, created_by, "
                   "created_at) VALUES (?, ?, ?, ?, ?, ?)",
                   t.name, hashToken(text), t.prefix, canWrite ? 1 : 0, createdBy, t.created_at));
    t.id = res.lastInsertId;
    // text is moved only now, after its prefix and hash have been taken.
    return CreatedAPIToken{.token = std::move(t), .secret = std::move(text)};
  });
}

namespace {

// Reads by position, so it must change together with kTokenColumns, which both token queries use.
void scanToken(const store::Stmt& row, APIToken& t) {
  row.scan(t.id, t.name, t.prefix, t.can_write, t.created_by, t.created_at, t.last_used_at);
}

constexpr std::string_view kTokenColumns =
    "id, name, prefix, can_write, created_by, created_at, last_used_at";

}  // namespace

Result<APIToken> AccountOps::LookupAPIToken(std::string_view text) {
  const std::string hash = hashToken(text);  // before a reader is taken
  APIToken t = TRY(withOneRead([&](Conn& c) -> Result<APIToken> {
    static const std::string sql =
        "SELECT " + std::string(kTokenColumns) + " FROM api_tokens WHERE token_hash = ?";
    APIToken found;
    auto row = TRY(c.queryRow(sql, hash));
    scanToken(row, found);
    return found;
  }));
  // The read has finished, so the writer is not requested from inside it. A failed update of the
  // time is ignored and the token is still returned.
  const std::int64_t t0 = now();
  // A second use in the same second would write the same value again, so the
  // writer is asked at most once a second per token.
  if (t.last_used_at != t0)
    (void)withConn([&](Conn& c) -> Result<void> {
      TRY(c.exec("UPDATE api_tokens SET last_used_at = ? WHERE id = ?", t0, t.id));
      return {};
    });
  // Carries last_used_at as it was before this use.
  return t;
}

Result<std::vector<APIToken>> AccountOps::ListAPITokens() {
  return withReader([](Conn& c) -> Result<std::vector<APIToken>> {
    static const std::string sql =
        "SELECT " + std::string(kTokenColumns) + " FROM api_tokens ORDER BY id";
    auto rows = TRY(c.query(sql));
    std::vector<APIToken> out;
    while (TRY(rows.next())) {
      APIToken t;
      scanToken(rows, t);
      out.push_back(std::move(t));
    }
    return out;
  });
}

Result<void> AccountOps::DeleteAPIToken(std::int64_t id) {
  return withConn([&](Conn& c) -> Result<void> {
    auto res = TRY(c.exec("DELETE FROM api_tokens WHERE id = ?", id));
    // Unlike deleting a session, an unknown id is an error here.
    if (res.rowsAffected == 0) return Fail(errs::notFound);
    return {};
  });
}

}  // namespace tvn
