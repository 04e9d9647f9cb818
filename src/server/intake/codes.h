#pragma once
// Codes of the public widget endpoints and report intake; limits named in messages travel in params
// as "max".
#include <cstdint>
#include <string>
#include <string_view>

#include "apierr/error.h"

namespace tvn::errs {

inline constexpr std::int64_t kReportMaxBytes = 1048576;
inline constexpr std::int64_t kScreenshotMaxBytes = 5242880;
inline constexpr std::int64_t kReplayPartMaxBytes = 15728640;
inline constexpr std::int64_t kReporterNameMaxChars = 100;
inline constexpr std::int64_t kCommentMaxChars = 10000;
inline constexpr std::int64_t kMaxShapes = 100;
extern const apierr::Error projectUnknown;        // 404
extern const apierr::Error multipartRequired;     // 415
extern const apierr::Error reportInvalid;         // 400, "invalid multipart body"
extern const apierr::Error reportPartMissing;     // 400, report.invalid for a missing "report" part
extern const apierr::Error tooManyReports;        // 429
extern const apierr::Error busySlots;             // 503, upload slots all taken
extern const apierr::Error tooSlow;               // 408
extern const apierr::Error reportTooLarge;        // 413
extern const apierr::Error screenshotTooLarge;    // 413
extern const apierr::Error replayPartTooLarge;    // 413, the uploaded part
extern const apierr::Error replayDisabled;        // 400
extern const apierr::Error screenshotType;        // 415
extern const apierr::Error reporterNameRequired;  // 400
extern const apierr::Error emailInvalid;          // 400
extern const apierr::Error commentRequired;       // 400
extern const apierr::Error commentTooLong;        // 400
extern const apierr::Error annotationsInvalid;    // 400
extern const apierr::Error annotateDisabled;      // 400
apierr::Error originNotAllowed(std::string_view origin);  // 403; the Origin header as sent
apierr::Error kindInvalid(std::string_view kind);         // 400

}  // namespace tvn::errs
