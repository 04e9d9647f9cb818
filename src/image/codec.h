#pragma once
// PNG and JPEG decoding into an RGBA raster and PNG encoding of one. The size
// is read from the header first: an image beyond kMaxSide pixels per side or
// kMaxPixels in all is refused before any pixel memory is taken.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/raster.h"

namespace tvn::image {

inline constexpr int kMaxSide = 16384;
inline constexpr std::int64_t kMaxPixels = 40'000'000;

enum class Format { none, png, jpeg };

// The format named by the data's first bytes.
Format sniff(std::string_view data);

// Whether a width and height may be decoded at all.
bool sizeAllowed(std::int64_t width, std::int64_t height);

// The decoded image, converted to 8-bit RGBA; nullopt when the data is not a
// PNG or JPEG image this decoder reads, or is too large.
std::optional<Raster> decode(std::string_view data);
std::optional<Raster> decodePNG(std::string_view data);
std::optional<Raster> decodeJPEG(std::string_view data);

// The raster as PNG with the library's default compression; an opaque raster
// is written without its alpha channel. nullopt when encoding fails.
std::optional<std::string> encodePNG(const Raster& raster);

// A JPEG of the raster (alpha dropped); used by tests and benchmarks.
std::optional<std::string> encodeJPEG(const Raster& raster, int quality);

}  // namespace tvn::image
