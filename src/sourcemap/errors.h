#pragma once
// The errors of Parse. Callers tell them apart with apierr::Is.
#include "apierr/error.h"

namespace tvn::sourcemap {

// Not JSON, not version 3, or without mappings or sources.
const apierr::Error& NotSourceMap();
// A non-empty "sections" list: index maps are refused.
const apierr::Error& IndexMap();
// A malformed Base64 VLQ value or a segment of other than 1, 4 or 5 fields.
const apierr::Error& InvalidMappings();
// Beyond the segment or line limit.
const apierr::Error& TooComplex();

}  // namespace tvn::sourcemap
