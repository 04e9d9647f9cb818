#pragma once
// Codes of the mail routes and the mail composers; mail.noPublicURL is
// shared with the assistant's embed snippet (server/core/errors.h).
#include "apierr/error.h"

namespace tvn::errs {

extern const apierr::Error mailFromInvalid;  // 400
extern const apierr::Error mailPortInvalid;  // 400
extern const apierr::Error mailHostInvalid;  // 400
extern const apierr::Error mailToInvalid;    // 400
extern const apierr::Error mailReportGone;
extern const apierr::Error mailReplyGone;

}  // namespace tvn::errs
