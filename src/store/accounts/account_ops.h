/*
 * Declares the database operations for users, login sessions and API tokens as a layer over the
 * shared store core. Failures come back as Result values that the caller has to inspect.
 * CreateSession and CreateAPIToken hand out a plain secret, which SessionUser and LookupAPIToken
 * later hash to find the stored row.
 */
#pragma once
// Accounts, sessions and API tokens (records in store/accounts/accounts.h).
// None opens a transaction.
#include <cstdint>
#include <string_view>
#include <vector>

#include "store/accounts/accounts.h"
#include "store/core.h"

namespace tvn {

// The virtual base leaves the construction of StoreCore to the most derived class, Store, which
// passes it the connections.
class AccountOps : public virtual StoreCore {
 public:
  [[nodiscard]] Result<std::int64_t> UserCount();
  [[nodiscard]] Result<std::vector<User>> ListUsers();
  [[nodiscard]] Result<User> CreateUser(std::string_view name, std::string_view password);
  [[nodiscard]] Result<void> DeleteUser(std::int64_t id);
  [[nodiscard]] Result<User> CheckPassword(std::string_view name, std::string_view password);
  // Touches no session; ending them takes DeleteUserSessions or DeleteOtherSessions.
  [[nodiscard]] Result<void> SetPassword(std::int64_t id, std::string_view password);
  [[nodiscard]] Result<std::string> CreateSession(std::int64_t userID);
  [[nodiscard]] Result<User> SessionUser(std::string_view token);
  [[nodiscard]] Result<void> DeleteSession(std::string_view token);
  [[nodiscard]] Result<void> DeleteUserSessions(std::int64_t userID);
  [[nodiscard]] Result<void> DeleteOtherSessions(std::int64_t userID, std::string_view keepToken);
  [[nodiscard]] Result<void> PurgeSessions();
  [[nodiscard]] Result<CreatedAPIToken> CreateAPIToken(std::string_view name, bool canWrite,
                                                       std::int64_t createdBy);
  [[nodiscard]] Result<APIToken> LookupAPIToken(std::string_view text);
  [[nodiscard]] Result<std::vector<APIToken>> ListAPITokens();
  [[nodiscard]] Result<void> DeleteAPIToken(std::int64_t id);

 protected:
  AccountOps() = default;
};

}  // namespace tvn
