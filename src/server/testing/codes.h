#pragma once
// Codes of the tester routes of the widget; public.featureDisabled is
// shared with the error intake (server/errors/codes.h).
#include "apierr/error.h"

namespace tvn::errs {

extern const apierr::Error testerTooMany;     // 429
extern const apierr::Error testerInvalid;     // 401, key or proof missing or wrong
extern const apierr::Error testerKeyInvalid;  // 400, /tester with a malformed key
extern const apierr::Error tooManyIDs;        // 400 common.invalidID, order with over 1000 ids

}  // namespace tvn::errs
