/*
 * Declares the errors these routes share and the limits several of them report, so that the number
 * in an answer and the constant cannot drift apart. The status beside each declaration is a note
 * only: the compiler does not check it against what a handler sends.
 */
#pragma once
// Codes of the error intake and source-map routes.
#include <cstdint>

#include "apierr/error.h"

namespace tvn::errs {

// The byte limits are whole binary units: 512 KiB for this one, then 5 MiB, 100 MiB, 30 MiB and 60
// MiB. The last constant counts files.
inline constexpr std::int64_t kErrorPartMaxBytes = 524288;
inline constexpr std::int64_t kErrorReplayMaxBytes = 5242880;
inline constexpr std::int64_t kMapUploadMaxBytes = 104857600;
inline constexpr std::int64_t kMapFileMaxBytes = 31457280;
inline constexpr std::int64_t kMapTextMaxBytes = 62914560;
inline constexpr std::int64_t kMapFilesMax = 200;

extern const apierr::Error featureDisabled;      // 404
extern const apierr::Error tooManyErrors;        // 429
extern const apierr::Error errorTooLarge;        // 413
extern const apierr::Error errorInvalid;         // 400
extern const apierr::Error mapInvalid;           // 400
extern const apierr::Error mapIndexUnsupported;  // 400
extern const apierr::Error mapTooLarge;          // 413, one map
extern const apierr::Error mapUploadTooLarge;    // 413, the whole upload
extern const apierr::Error mapTooMany;           // 400
extern const apierr::Error mapReleaseRequired;   // 400
extern const apierr::Error mapNameInvalid;       // 400
extern const apierr::Error mapNoFiles;           // 400
extern const apierr::Error mapBusy;              // 503, the parsing budget taken
extern const apierr::Error errorIDsRequired;     // 400 common.invalidID, the bulk list
extern const apierr::Error releaseNoteTooLong;   // 400

}  // namespace tvn::errs
