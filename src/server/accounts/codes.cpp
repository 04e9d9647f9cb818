/*
 * Builds the error values that the account handlers send when a request is refused, each a code
 * with a message text. The length errors take their number from the limit constants in codes.h,
 * the same ones the checks in credentials.cpp compare with, so a changed limit shows up in check,
 * message and parameter together. Formatting the texts happens during static initialization, so
 * initializers of globals in other files must not read these values.
 */
#include "server/accounts/codes.h"

#include <fmt/format.h>

namespace tvn::errs {

using apierr::New;

const apierr::Error nameRequired = New("common.nameRequired", "name required");
const apierr::Error tooManyAttempts =
    New("auth.tooManyAttempts", "too many failed attempts, try again later");
const apierr::Error passwordsBusy =
    New("auth.busy", "too many passwords being checked at the same time, try again shortly");
const apierr::Error invalidCredentials =
    New("auth.invalidCredentials", "invalid username or password");
const apierr::Error wrongPassword = New("auth.wrongPassword", "current password is wrong");
const apierr::Error passwordTooShort =
    New("auth.passwordTooShort",
        fmt::format("password must have at least {} characters", kPasswordMinChars),
        {{"min", kPasswordMinChars}});
const apierr::Error passwordTooLong = New(
    "auth.passwordTooLong", fmt::format("password must have at most {} bytes", kPasswordMaxBytes),
    {{"max", kPasswordMaxBytes}});
const apierr::Error setupDone = New("auth.setupDone", "setup already done");
const apierr::Error setupTokenInvalid =
    New("setup.tokenInvalid", "the setup token (TVN_SETUP_TOKEN) is missing or wrong");
// validCredentials sends this one error both for a name that is empty after trimming and for one
// that is too long.
const apierr::Error usernameRequired =
    New("user.usernameRequired", fmt::format("username required (max {} chars)", kUsernameMaxBytes),
        {{"max", kUsernameMaxBytes}});
const apierr::Error userDeleteSelf = New("user.deleteSelf", "you cannot delete your own account");

}  // namespace tvn::errs
