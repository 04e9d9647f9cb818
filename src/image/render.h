#pragma once
// A screenshot as an assistant receives it: with the markings drawn in when it
// can be decoded, else the stored bytes unchanged.
#include <chrono>
#include <string>
#include <string_view>

#include "image/budget.h"

namespace tvn::image {

struct Rendered {
  std::string bytes;
  std::string mediaType;
  bool drawn = false;  // re-rendered as PNG
  bool busy = false;   // the budget had no room in time: nothing drawn
};

// Markings that do not parse, an image that does not decode or is too large,
// and a failed encoding all give the stored bytes. The decoded pixels are
// taken from the budget first, waiting up to `wait` for room.
Rendered renderScreenshot(std::string bytes, std::string mediaType, bool markingsOn,
                          std::string_view markingsJSON, PixelBudget& budget,
                          std::chrono::milliseconds wait);

}  // namespace tvn::image
