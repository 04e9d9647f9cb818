#pragma once
// PNG, JPEG and WebP decoding into an RGBA raster and PNG encoding of one. The
// size is read from the header first: an image beyond kMaxSide pixels per side
// or kMaxPixels in all is refused before any pixel memory is taken.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/raster.h"

namespace tvn::image {

inline constexpr int kMaxSide = 16384;
inline constexpr std::int64_t kMaxPixels = 40'000'000;

enum class Format { none, png, jpeg, webp };

// The format named by the data's first bytes.
Format sniff(std::string_view data);

// Whether a width and height may be decoded at all.
bool sizeAllowed(std::int64_t width, std::int64_t height);

struct Size {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The pixel size named by the image's header, read without decoding any
// pixel; nullopt when the data is no PNG, JPEG or WebP or its header is
// damaged.
std::optional<Size> headerSize(std::string_view data);

// The decoded image, converted to 8-bit RGBA; nullopt when the data is not a
// PNG, JPEG or WebP image this decoder reads, or is too large.
std::optional<Raster> decode(std::string_view data);
std::optional<Raster> decodePNG(std::string_view data);
std::optional<Raster> decodeJPEG(std::string_view data);
std::optional<Raster> decodeWebP(std::string_view data);

// The raster as PNG with the library's default compression; an opaque raster
// is written without its alpha channel. nullopt when encoding fails.
std::optional<std::string> encodePNG(const Raster& raster);

// A JPEG of the raster (alpha dropped) and a lossy WebP of it; used by tests
// and benchmarks.
std::optional<std::string> encodeJPEG(const Raster& raster, int quality);
std::optional<std::string> encodeWebP(const Raster& raster, int quality);

}  // namespace tvn::image
