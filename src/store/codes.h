#pragma once
// The common codes that store operations return.
#include <cstdint>
#include <string>
#include <string_view>

#include "apierr/error.h"

namespace tvn::errs {

extern const apierr::Error notFound;  // 404

}  // namespace tvn::errs
