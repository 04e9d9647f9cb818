/*
 * Defines the errors for a user name already in use and for deleting the last account.
 */
#include "store/accounts/codes.h"

#include <fmt/format.h>

namespace tvn::errs {

using apierr::New;

const apierr::Error usernameTaken = New("user.usernameTaken", "username already exists");
const apierr::Error userLastAccount = New("user.lastAccount", "the last account cannot be deleted");

}  // namespace tvn::errs
