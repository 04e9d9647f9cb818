#pragma once
// Codes of the recording check; the intake answers them as they are.
#include <cstdint>

#include "apierr/error.h"

namespace tvn::recording {

// The largest recording content any caller allows, named in the too-large error.
inline constexpr std::int64_t kUnpackedMaxBytes = 52428800;

extern const apierr::Error tooLarge;  // 413, the recording once decompressed
extern const apierr::Error invalid;   // 400, not a recording
extern const apierr::Error busy;      // 503, every check slot taken

}  // namespace tvn::recording
