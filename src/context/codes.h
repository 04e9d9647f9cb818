#pragma once
// Codes of the context cleaning; the intake answers them as they are.
#include <string_view>

#include "apierr/error.h"

namespace tvn::context {

extern const apierr::Error notObject;                   // 400
apierr::Error invalid(std::string_view readerMessage);  // 400

}  // namespace tvn::context
