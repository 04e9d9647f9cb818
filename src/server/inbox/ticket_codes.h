#pragma once
// Codes of the ticket routes that only the handlers answer.
#include <string_view>

#include "apierr/error.h"

namespace tvn::errs {

apierr::Error ticketFilterInvalid(std::string_view param);  // 400, names the parameter

}  // namespace tvn::errs
