#pragma once
// Pieces of the public widget endpoints that more than the guard needs.
#include <string>
#include <string_view>

namespace tvn {

// The origin in its stored normal form, or "" when the text is no valid
// origin (also "null", which sandboxed frames and local files send).
std::string normalizeRequestOrigin(std::string_view text);

}  // namespace tvn
