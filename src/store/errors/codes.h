#pragma once
// Errors of the error-tracking operations that callers tell apart.
#include "apierr/error.h"

namespace tvn::errs {

// The project holds the most error groups it may; intake drops the new error.
extern const apierr::Error tooManyErrorGroups;
// RecordError was given no fingerprint.
extern const apierr::Error noFingerprint;
// An error-group status other than "open", "ignored" and "resolved".
extern const apierr::Error errorStatusInvalid;
// CleanMapName refused the name.
extern const apierr::Error invalidMapName;

}  // namespace tvn::errs
