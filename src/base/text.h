#pragma once
// Texts from outside cut to size: control characters dropped, invalid bytes
// as U+FFFD, lengths in code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace tvn {

// Trimmed, control characters other than tab removed, invalid bytes as
// U+FFFD, cut to at most n code points.
std::string truncate(std::string_view s, std::size_t n);

// Not trimmed; control characters other than tab and line feed removed,
// invalid bytes as U+FFFD, cut to at most n code points.
std::string truncateText(std::string_view s, std::size_t n);

}  // namespace tvn
