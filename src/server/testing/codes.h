#pragma once
// Codes of the mail routes and the mail composers.
#include "apierr/error.h"

namespace tvn::errs {

extern const apierr::Error mailFromInvalid;  // 400
extern const apierr::Error mailPortInvalid;  // 400
extern const apierr::Error mailHostInvalid;  // 400
extern const apierr::Error mailToInvalid;    // 400
extern const apierr::Error mailReportGone;
extern const apierr::Error mailReplyGone;
extern const apierr::Error mailNoPublicURL;

}  // namespace tvn::errs
