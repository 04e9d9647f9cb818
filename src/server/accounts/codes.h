#pragma once
// Codes of sign-in, first-account setup, users and tokens.
#include <cstdint>
#include <string>
#include <string_view>

#include "apierr/error.h"

namespace tvn::errs {

inline constexpr std::int64_t kPasswordMinChars = 8;
inline constexpr std::int64_t kPasswordMaxBytes = 72;
inline constexpr std::int64_t kUsernameMaxBytes = 64;
extern const apierr::Error nameRequired;        // 400, an API token without a name
extern const apierr::Error tooManyAttempts;     // 429
extern const apierr::Error passwordsBusy;       // 503, password hashing all taken
extern const apierr::Error invalidCredentials;  // 401
extern const apierr::Error wrongPassword;       // 403
extern const apierr::Error passwordTooShort;    // 400
extern const apierr::Error passwordTooLong;     // 400
extern const apierr::Error setupDone;           // 409
extern const apierr::Error setupTokenInvalid;   // 403
extern const apierr::Error usernameRequired;    // 400
extern const apierr::Error userDeleteSelf;      // 400

}  // namespace tvn::errs
