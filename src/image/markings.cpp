/*
 * Turns a JSON markings document into shapes, then either paints them or puts them into words.
 * drawMarkings scales each shape from document space to raster pixels and reduces it to thickLine
 * calls, which stamp discs of pixels along a line. annotationSummary parses the same document but
 * keeps its own coordinates. Both skip a shape whose type is not rect, text or arrow.
 */
#include "image/markings.h"

#include <boost/describe.hpp>
#include <cmath>
#include <cstdio>

#include "base/quote.h"
#include "base/utf8.h"
#include "json/bind.h"
#include "json/read.h"

namespace tvn::image {

BOOST_DESCRIBE_STRUCT(Shape, (), (type, color, x, y, w, h, x1, y1, x2, y2, text, size))
BOOST_DESCRIBE_STRUCT(Markings, (), (width, height, shapes))

std::optional<Markings> parseMarkings(std::string_view text) {
  auto v = json::parseWhole(text);
  if (!v || !v->is_object()) return std::nullopt;
  Markings doc;
  // A failed bind may already have filled some fields, so the partial document is dropped.
  if (!json::bind(*v, doc)) return std::nullopt;
  return doc;
}

Rgba shapeColor(std::string_view color) {
  const Rgba fallback{230, 30, 60, 255};
  if (color.size() != 7 || color[0] != '#') return fallback;
  unsigned v = 0;
  for (char c : color.substr(1)) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return fallback;
    v = v * 16 + unsigned(d);
  }
  // The casts keep the low eight bits of each shift: "#1e90ff" gives 30, 144, 255.
  return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 255};
}

void thickLine(Raster& raster, Rgba color, double x0, double y0, double x1, double y1,
               double width) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double r = width / 2;
  if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(r) || r < 0) return;
  // Steps are less than one pixel apart on the longer axis: a span of 10 gives 11 steps. The added
  // 1 also keeps n above zero for a line without length, since i is divided by n below.
  const double n = std::trunc(std::max(std::abs(dx), std::abs(dy))) + 1;
  if (n > 9007199254740992.0) return;  // steps would no longer be whole numbers

  // Only centres whose disc can touch the raster are visited; the others
  // paint nothing, so the result is the same as walking the whole line.
  double lo = 0, hi = n;
  // Solves start + i / n * delta for the steps i where the centre enters and leaves [a, b], then
  // narrows lo and hi, with one spare step at each end for rounding. With start -1000, delta 2000,
  // n 2001, r 1 and limit 100, the range [-3, 103] leaves steps 996 to 1105. A line that doesn't
  // move on this axis is kept whole or, with hi = -1, skipped.
  auto clip = [&](double start, double delta, double limit) {
    const double a = -r - 2, b = limit + r + 2;  // the centre must lie in [a, b]
    if (delta == 0) {
      if (start < a || start > b) hi = -1;
      return;
    }
    double ta = (a - start) / delta * n, tb = (b - start) / delta * n;
    if (ta > tb) std::swap(ta, tb);
    lo = std::max(lo, std::floor(ta) - 1);
    hi = std::min(hi, std::ceil(tb) + 1);
  };
  clip(x0, dx, raster.width);
  clip(y0, dy, raster.height);

  // The disc's offsets are the same around every centre.
  std::vector<std::pair<double, double>> offsets;
  // A width of 2 gives r = 1 and five offsets: the centre and its four direct neighbours.
  for (double oy = -r; oy <= r; oy += 1)
    for (double ox = -r; ox <= r; ox += 1)
      if (ox * ox + oy * oy <= r * r) offsets.emplace_back(ox, oy);

  for (double i = std::max(lo, 0.0); i <= hi; i += 1) {
    const double t = i / n;
    const double cx = x0 + t * dx, cy = y0 + t * dy;
    for (auto [ox, oy] : offsets) {
      // The bounds are tested on doubles because converting a double that doesn't fit into int is
      // undefined.
      const double px = std::trunc(cx + ox), py = std::trunc(cy + oy);
      if (px >= 0 && px < raster.width && py >= 0 && py < raster.height)
        raster.set(int(px), int(py), color);
    }
  }
}

void drawMarkings(Raster& raster, const Markings& doc) {
  double sx = 1, sy = 1;
  // Without a positive width and height the shapes' coordinates are taken as raster pixels.
  if (doc.width > 0 && doc.height > 0) {
    sx = raster.width / doc.width;
    sy = raster.height / doc.height;
  }
  // The width follows the horizontal scale only: sx = 1 gives 3, sx = 0.5 gives 2 and sx = 10 is
  // held at 24.
  const double lw = std::min(kMaxLineWidth, std::max(2.0, std::round(3 * sx)));
  for (const Shape& s : doc.shapes) {
    const Rgba c = shapeColor(s.color);
    if (s.type == "rect") {
      const double X0 = s.x * sx, Y0 = s.y * sy;
      const double X1 = X0 + s.w * sx, Y1 = Y0 + s.h * sy;
      thickLine(raster, c, X0, Y0, X1, Y0, lw);
      thickLine(raster, c, X1, Y0, X1, Y1, lw);
      thickLine(raster, c, X1, Y1, X0, Y1, lw);
      thickLine(raster, c, X0, Y1, X0, Y0, lw);
    } else if (s.type == "text") {
      thickLine(raster, c, s.x * sx, s.y * sy, s.x * sx + 0.1, s.y * sy, 3 * lw);
    } else if (s.type == "arrow") {
      const double ax = s.x1 * sx, ay = s.y1 * sy, bx = s.x2 * sx, by = s.y2 * sy;
      thickLine(raster, c, ax, ay, bx, by, lw);
      const double theta = std::atan2(by - ay, bx - ax);
      // Turning the shaft's direction by about 148 degrees either way makes both head strokes run
      // back from the tip, each six line widths long.
      for (double delta : {2.5761059759436304, -2.5761059759436304})
        thickLine(raster, c, bx, by, bx + std::cos(theta + delta) * 6 * lw,
                  by + std::sin(theta + delta) * 6 * lw, lw);
    }
  }
}

namespace {

// A whole number, an exact half going to the even neighbour.
std::string whole(double v) {
  // The largest double has 309 digits before the point, so sign and terminator fit as well.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// The ellipsis comes on top of the n that are kept, and marks only text that was shortened.
std::string cut(std::string_view s, std::size_t n) {
  if (utf8::length(s) <= n) return std::string(s);
  return std::string(utf8::prefix(s, n)) + "\u2026";
}

}  // namespace

std::vector<std::string> annotationSummary(std::string_view markingsJSON) {
  std::vector<std::string> lines;
  if (markingsJSON.empty()) return lines;
  auto doc = parseMarkings(markingsJSON);
  if (!doc) return lines;
  for (const Shape& s : doc->shapes) {
    if (s.type == "rect")
      lines.push_back("frame at x=" + whole(s.x) + " y=" + whole(s.y) + " w=" + whole(s.w) +
                      " h=" + whole(s.h));
    else if (s.type == "text")
      lines.push_back("text " + quoteGo(cut(s.text, 200)) + " at " + whole(s.x) + "," + whole(s.y));
    else if (s.type == "arrow")
      lines.push_back("arrow from " + whole(s.x1) + "," + whole(s.y1) + " to " + whole(s.x2) + "," +
                      whole(s.y2));
  }
  return lines;
}

}  // namespace tvn::image
