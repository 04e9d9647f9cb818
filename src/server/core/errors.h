#pragma once
// The fixed API errors of the core, the projects and report intake, made once at
// start-up and shared; errors that name an offending value are made by the small
// functions below. Limits named in messages are the constants here, and travel
// in params as "max" or "min".
#include <cstdint>
#include <string>
#include <string_view>

#include "apierr/error.h"

namespace tvn::errs {

// Limits that the messages below name.
inline constexpr std::int64_t kPasswordMinChars = 8;
inline constexpr std::int64_t kPasswordMaxBytes = 72;
inline constexpr std::int64_t kUsernameMaxChars = 64;
inline constexpr std::int64_t kSecretKeyMinBytes = 32;
inline constexpr std::int64_t kProjectNameMaxChars = 100;
inline constexpr std::int64_t kMaxOrigins = 50;
inline constexpr std::int64_t kButtonTextMaxChars = 40;
inline constexpr std::int64_t kMaxRequestHeaders = 20;
inline constexpr std::int64_t kErrorMaxPerSession = 100;
inline constexpr std::int64_t kIgnorePatternMaxChars = 200;
inline constexpr std::int64_t kMaxIgnorePatterns = 50;
inline constexpr std::int64_t kSourcemapKeepMax = 1000;
inline constexpr std::int64_t kRetentionDaysMax = 3650;
inline constexpr std::int64_t kReportMaxBytes = 1048576;
inline constexpr std::int64_t kScreenshotMaxBytes = 5242880;
inline constexpr std::int64_t kReplayPartMaxBytes = 15728640;
inline constexpr std::int64_t kReplayUnpackedMaxBytes = 52428800;
inline constexpr std::int64_t kReporterNameMaxChars = 100;
inline constexpr std::int64_t kCommentMaxChars = 10000;
inline constexpr std::int64_t kMaxShapes = 100;

// common
extern const apierr::Error internalError;                   // 500
extern const apierr::Error invalidID;                       // 400
extern const apierr::Error jsonRequired;                    // 415
extern const apierr::Error nameRequired;                    // 400, an API token without a name
extern const apierr::Error notFound;                        // 404
extern const apierr::Error unknownRoute;                    // 404
apierr::Error invalidJSON(std::string_view readerMessage);  // 400

// auth, setup, user, secret
extern const apierr::Error csrfMissing;         // 403
extern const apierr::Error authRequired;        // 401
extern const apierr::Error sessionRequired;     // 401
extern const apierr::Error tokenReadOnly;       // 403
extern const apierr::Error tooManyAttempts;     // 429
extern const apierr::Error invalidCredentials;  // 401
extern const apierr::Error wrongPassword;       // 403
extern const apierr::Error passwordTooShort;    // 400
extern const apierr::Error passwordTooLong;     // 400
extern const apierr::Error setupDone;           // 409
extern const apierr::Error setupTokenInvalid;   // 403
extern const apierr::Error usernameRequired;    // 400
extern const apierr::Error usernameTaken;       // 409
extern const apierr::Error userLastAccount;     // 400
extern const apierr::Error userDeleteSelf;      // 400
extern const apierr::Error secretKeyFileInvalid;
extern const apierr::Error secretUndecryptable;

// project (all 400 but projectNameTaken, 409)
extern const apierr::Error projectNameRequired;
extern const apierr::Error projectNameTaken;
extern const apierr::Error tooManyOrigins;
extern const apierr::Error buttonTextTooLong;
extern const apierr::Error tooManyRequestHeaders;
extern const apierr::Error logLinkInvalid;
extern const apierr::Error errorSampleInvalid;
extern const apierr::Error errorMaxInvalid;
extern const apierr::Error errorIgnoreTooLong;  // a pattern over the length limit
extern const apierr::Error errorIgnoreTooMany;
extern const apierr::Error sourcemapKeepInvalid;
extern const apierr::Error retentionInvalid;
apierr::Error originInvalid(std::string_view origin);  // origin: the entry, trimmed
apierr::Error positionInvalid(std::string_view position);
apierr::Error colorInvalid(std::string_view color);  // color: trimmed and lower-cased
apierr::Error requestHeaderInvalid(std::string_view header);
apierr::Error featureUnknown(std::string_view feature);

// public widget endpoints and report intake
extern const apierr::Error projectUnknown;        // 404
extern const apierr::Error multipartRequired;     // 415
extern const apierr::Error reportInvalid;         // 400, "invalid multipart body"
extern const apierr::Error reportPartMissing;     // 400, report.invalid for a missing "report" part
extern const apierr::Error tooManyReports;        // 429
extern const apierr::Error busySlots;             // 503, upload slots all taken
extern const apierr::Error busyScan;              // 503, recording-scan slots all taken
extern const apierr::Error tooSlow;               // 408
extern const apierr::Error reportTooLarge;        // 413
extern const apierr::Error screenshotTooLarge;    // 413
extern const apierr::Error replayPartTooLarge;    // 413, the uploaded part
extern const apierr::Error replayTooLarge;        // 413, the recording once decompressed
extern const apierr::Error replayDisabled;        // 400
extern const apierr::Error replayInvalid;         // 400
extern const apierr::Error screenshotType;        // 415
extern const apierr::Error reporterNameRequired;  // 400
extern const apierr::Error emailInvalid;          // 400
extern const apierr::Error commentRequired;       // 400
extern const apierr::Error commentTooLong;        // 400
extern const apierr::Error contextNotObject;      // 400
extern const apierr::Error annotationsInvalid;    // 400
extern const apierr::Error annotateDisabled;      // 400
apierr::Error originNotAllowed(std::string_view origin);       // 403; the Origin header as sent
apierr::Error kindInvalid(std::string_view kind);              // 400
apierr::Error contextInvalid(std::string_view readerMessage);  // 400

}  // namespace tvn::errs
