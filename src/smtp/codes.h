#pragma once
// Codes of mail delivery. Configuration and address problems are final; the
// categories stand in for any other failure so answers never show server details.
#include <string_view>

#include "apierr/error.h"

namespace tvn::smtp {

apierr::Error notConfigured();
apierr::Error addressInvalid(std::string_view address);
apierr::Error senderInvalid(std::string_view address);
apierr::Error noStartTLS();

// The categories of mailErrorCategory.
apierr::Error tlsFailed();
apierr::Error authFailed();
apierr::Error rejected();
apierr::Error connectFailed();
apierr::Error sendFailed();

// Maps a delivery error to what callers may show: a coded error (also one
// wrapped under a longer text) stays as it is, any other becomes the category
// its text begins with.
apierr::Error mailErrorCategory(const apierr::Error& err);

}  // namespace tvn::smtp
