#pragma once
// Codes the test-task and known-issue operations return; limits named in
// messages travel in params as "max".
#include "apierr/error.h"

namespace tvn::errs {

extern const apierr::Error taskTitleRequired;    // 400
extern const apierr::Error taskTooLong;          // 400, also a result comment over 2000
extern const apierr::Error taskDateInvalid;      // 400
extern const apierr::Error taskStartURLInvalid;  // 400
extern const apierr::Error taskResultInvalid;    // 400
extern const apierr::Error taskHasResults;       // 409
extern const apierr::Error taskUnknown;          // 404 on the tester route, 400 on intake
extern const apierr::Error knownCommentTooLong;  // 400

}  // namespace tvn::errs
