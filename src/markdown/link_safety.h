#pragma once
#include <string_view>

namespace tvn::markdown {

// True for link and image targets that must not reach a page: script,
// local-file and data addresses, except inline PNG, GIF, JPEG and WebP images.
bool DangerousURL(std::string_view url);

}  // namespace tvn::markdown
