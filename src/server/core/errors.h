#pragma once
// The common API errors of the server and of the request wrapper, made once at start-up and shared.
#include <cstdint>
#include <string>
#include <string_view>

#include "apierr/error.h"
#include "store/codes.h"  // common.notFound, which store operations return

namespace tvn::errs {

extern const apierr::Error internalError;                   // 500
extern const apierr::Error invalidID;                       // 400
extern const apierr::Error jsonRequired;                    // 415
extern const apierr::Error unknownRoute;                    // 404
apierr::Error invalidJSON(std::string_view readerMessage);  // 400
extern const apierr::Error csrfMissing;                     // 403
extern const apierr::Error authRequired;                    // 401
extern const apierr::Error sessionRequired;                 // 401
extern const apierr::Error tokenReadOnly;                   // 403
// Links that need the instance address (mails, the embed snippet) before it is known.
extern const apierr::Error noPublicURL;

}  // namespace tvn::errs
