#pragma once
// Codes the account operations return.
#include <cstdint>
#include <string>
#include <string_view>

#include "apierr/error.h"

namespace tvn::errs {

extern const apierr::Error usernameTaken;    // 409
extern const apierr::Error userLastAccount;  // 400

}  // namespace tvn::errs
