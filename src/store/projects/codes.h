#pragma once
// Codes a project's cleaning and storing return; limits named in messages travel in params as
// "max".
#include <cstdint>
#include <string>
#include <string_view>

#include "apierr/error.h"

namespace tvn::errs {

inline constexpr std::int64_t kProjectNameMaxChars = 100;
inline constexpr std::int64_t kMaxOrigins = 50;
inline constexpr std::int64_t kButtonTextMaxChars = 40;
inline constexpr std::int64_t kMaxRequestHeaders = 20;
inline constexpr std::int64_t kErrorMaxPerSession = 100;
inline constexpr std::int64_t kIgnorePatternMaxChars = 200;
inline constexpr std::int64_t kMaxIgnorePatterns = 50;
inline constexpr std::int64_t kSourcemapKeepMax = 1000;
inline constexpr std::int64_t kRetentionDaysMax = 3650;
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

}  // namespace tvn::errs
