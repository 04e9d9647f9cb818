#pragma once
// Codes the inbox operations return.
#include "apierr/error.h"

namespace tvn::errs {

extern const apierr::Error statusInvalid;  // 400, report.statusInvalid
extern const apierr::Error noteNotOwn;     // 403

}  // namespace tvn::errs
