#pragma once
// The codes of the assistant endpoint and its tools.
#include "apierr/error.h"

namespace tvn::errs {

extern const apierr::Error mcpOriginNotAllowed;  // 403
extern const apierr::Error mcpTooMany;           // 429
extern const apierr::Error unknownReportID;      // tool error, before the store is asked
extern const apierr::Error reportNoScreenshot;   // tool error
extern const apierr::Error readOnlyToken;        // tool error of a write tool

}  // namespace tvn::errs
