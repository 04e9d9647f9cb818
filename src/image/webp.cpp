// WebP through libwebp, the widget's first choice of screenshot format.
#include "image/webp.h"

#include <webp/decode.h>
#include <webp/encode.h>

namespace tvn::image {

std::optional<Size> webpSize(std::string_view data) {
  int w = 0, h = 0;
  // Only the header is parsed here; a zero result means it was not valid WebP.
  if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &w, &h))
    return std::nullopt;
  return Size{w, h};
}

std::optional<Raster> decodeWebP(std::string_view data) {
  auto size = webpSize(data);
  // This check must stay ahead of the Raster, whose constructor allocates four bytes for each
  // pixel the header claims.
  if (!size || !sizeAllowed(size->width, size->height)) return std::nullopt;
  Raster raster(int(size->width), int(size->height));
  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  // Decoded straight into the raster: no second picture-sized buffer.
  if (!WebPDecodeRGBAInto(in, data.size(), raster.pix.data(), raster.pix.size(), raster.width * 4))
    return std::nullopt;
  return raster;
}

std::optional<std::string> encodeWebP(const Raster& raster, int quality) {
  if (raster.width <= 0 || raster.height <= 0) return std::nullopt;
  std::uint8_t* buf = nullptr;
  // The stride is the row length in bytes, four per pixel with no padding. A returned size of 0
  // means that encoding failed, and out then stays empty.
  const std::size_t n = WebPEncodeRGBA(raster.pix.data(), raster.width, raster.height,
                                       raster.width * 4, float(quality), &buf);
  std::optional<std::string> out;
  if (n > 0) out.emplace(reinterpret_cast<const char*>(buf), n);
  // libwebp allocated buf, so its own function releases it, after the bytes have been copied into
  // out.
  WebPFree(buf);
  return out;
}

}  // namespace tvn::image
