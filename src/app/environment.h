#pragma once
// The server's settings that come from the process environment.
#include <string>

#include "base/result.h"
#include "server/core/config.h"

namespace tvn::app {

// TVN_ADDR and TVN_DATA style defaults: the variable's value, else fallback.
std::string envOr(const char* name, const char* fallback);

// Fills the setup token, encryption key, public URL and trusted proxies. The
// secrets are removed from the process environment once read. On failure the
// text names the variable at fault.
[[nodiscard]] std::expected<void, std::string> configFromEnvironment(Config& cfg);

}  // namespace tvn::app
