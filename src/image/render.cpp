#include "image/render.h"

#include "image/codec.h"
#include "image/markings.h"

namespace tvn::image {

Rendered renderScreenshot(std::string bytes, std::string mediaType, bool markingsOn,
                          std::string_view markingsJSON) {
  Rendered out{std::move(bytes), std::move(mediaType), false};
  if (!markingsOn || markingsJSON.empty() || out.mediaType == "image/webp") return out;
  auto doc = parseMarkings(markingsJSON);
  if (!doc || doc->shapes.empty()) return out;
  auto raster = decode(out.bytes);
  if (!raster) return out;
  drawMarkings(*raster, *doc);
  auto png = encodePNG(*raster);
  if (!png) return out;
  return {std::move(*png), "image/png", true};
}

}  // namespace tvn::image
