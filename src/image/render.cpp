/*
 * Draws markings into a screenshot, with the cheap checks first: the markings are parsed and the
 * size is read from the header before the budget is asked for room, and pixels are decoded only
 * after that. Until the PNG is complete, each return hands back out with the stored bytes.
 */
#include "image/render.h"

#include "image/codec.h"
#include "image/markings.h"

namespace tvn::image {

Rendered renderScreenshot(std::string bytes, std::string mediaType, bool markingsOn,
                          std::string_view markingsJSON, PixelBudget& budget,
                          std::chrono::milliseconds wait) {
  Rendered out{std::move(bytes), std::move(mediaType), false};
  if (!markingsOn || markingsJSON.empty()) return out;
  auto doc = parseMarkings(markingsJSON);
  if (!doc || doc->shapes.empty()) return out;
  auto size = headerSize(out.bytes);
  if (!size || !sizeAllowed(size->width, size->height)) return out;
  // The lease stays in scope until the function returns, so it covers decoding, drawing and
  // encoding.
  auto lease = budget.take(size->width * size->height, wait);
  if (!lease) {
    out.busy = true;
    return out;
  }
  auto raster = decode(out.bytes);
  if (!raster) return out;
  drawMarkings(*raster, *doc);
  auto png = encodePNG(*raster);
  if (!png) return out;
  return {std::move(*png), "image/png", true};
}

}  // namespace tvn::image
