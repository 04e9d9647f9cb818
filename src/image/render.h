#pragma once
// A screenshot as an assistant receives it: with the markings drawn in when it
// can be decoded, else the stored bytes unchanged.
#include <string>
#include <string_view>

namespace tvn::image {

struct Rendered {
  std::string bytes;
  std::string mediaType;
  bool drawn = false;  // re-rendered as PNG
};

// WebP is never decoded; markings that do not parse, an image that does not
// decode or is too large, and a failed encoding all give the stored bytes.
Rendered renderScreenshot(std::string bytes, std::string mediaType, bool markingsOn,
                          std::string_view markingsJSON);

}  // namespace tvn::image
