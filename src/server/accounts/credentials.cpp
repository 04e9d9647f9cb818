/*
 * Checks account names and passwords before a handler passes them to the store. A failed check has
 * already written its 400 answer, so a caller that gets false must return without writing another.
 */
#include "server/accounts/credentials.h"

#include "base/utf8.h"
#include "server/accounts/codes.h"
#include "server/core/respond.h"
#include "store/accounts/accounts.h"

namespace tvn::server {

bool validCredentials(http::Response& w, Credentials& c) {
  // Trimmed before the length check and written back, so the caller stores what was measured.
  c.username = std::string(utf8::trimSpace(c.username));
  if (c.username.empty() || c.username.size() > static_cast<std::size_t>(errs::kUsernameMaxBytes)) {
    writeError(w, 400, errs::usernameRequired);
    return false;
  }
  // A bad name ends the check above, so one response never carries two errors.
  return validNewPassword(w, c.password);
}

bool validNewPassword(http::Response& w, const std::string& password) {
  if (password.size() < static_cast<std::size_t>(errs::kPasswordMinChars)) {
    writeError(w, 400, errs::passwordTooShort);
    return false;
  }
  if (password.size() > static_cast<std::size_t>(errs::kPasswordMaxBytes)) {
    writeError(w, 400, errs::passwordTooLong);
    return false;
  }
  if (password.find('\0') != std::string::npos) {
    writeError(w, 400, store::errPasswordNUL());
    return false;
  }
  return true;
}

}  // namespace tvn::server
