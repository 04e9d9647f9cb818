// PNG, JPEG and WebP decoding of uploaded screenshots. A decoded image has
// the size its header names and its pixels fill, within the limits, and a
// small one survives a round trip through the PNG encoder unchanged.
#include "image/codec.h"
#include "support/fuzz.h"

namespace {

void run(std::string_view in) {
  namespace img = tvn::image;
  const img::Format format = img::sniff(in);
  auto raster = img::decode(in);
  if (!raster) return;
  FUZZ_CHECK(format != img::Format::none);
  auto size = img::headerSize(in);
  FUZZ_CHECK(size && size->width == raster->width && size->height == raster->height);
  FUZZ_CHECK(raster->width > 0 && raster->height > 0);
  FUZZ_CHECK(img::sizeAllowed(raster->width, raster->height));
  FUZZ_CHECK(raster->pix.size() == static_cast<std::size_t>(raster->width) *
                                       static_cast<std::size_t>(raster->height) * 4);
  if (static_cast<std::int64_t>(raster->width) * raster->height > 4096) return;
  auto png = img::encodePNG(*raster);
  FUZZ_CHECK(png.has_value());
  auto again = img::decodePNG(*png);
  FUZZ_CHECK(again.has_value() && again->width == raster->width &&
             again->height == raster->height && again->pix == raster->pix);
}

}  // namespace

TVN_FUZZ_TARGET(run)
