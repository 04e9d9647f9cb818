#pragma once
// An 8-bit RGBA raster, rows top to bottom, four bytes per pixel.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvn::image {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Raster {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pix;  // width * height * 4 bytes

  Raster() = default;
  Raster(int w, int h) : width(w), height(h), pix(std::size_t(w) * std::size_t(h) * 4, 0) {}
  Rgba at(int x, int y) const {
    const std::uint8_t* p = &pix[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  void set(int x, int y, Rgba c) {
    std::uint8_t* p = &pix[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
  }
};

}  // namespace tvn::image
