#pragma once
// A tester's markings (frames, arrows, text points) drawn into a screenshot,
// and the same markings described in words.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/raster.h"

namespace tvn::image {

struct Shape {
  std::string type;
  std::string color;
  double x = 0, y = 0, w = 0, h = 0;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string text;
  std::optional<double> size;
};

// The stored markings document: shapes in the coordinate space width × height.
struct Markings {
  double width = 0;
  double height = 0;
  std::vector<Shape> shapes;
};

// nullopt when the text does not parse as a markings document.
std::optional<Markings> parseMarkings(std::string_view text);

// "#rrggbb" in either case; anything else is the fallback red.
Rgba shapeColor(std::string_view color);

// Widest line drawn: a scale of hundreds must not make one marking paint for minutes.
inline constexpr double kMaxLineWidth = 24;

// Paints a line of the given width as discs along it, clipped to the raster.
void thickLine(Raster& raster, Rgba color, double x0, double y0, double x1, double y1,
               double width);

// Draws every shape, scaled from the document's space to the raster's size.
void drawMarkings(Raster& raster, const Markings& doc);

// One sentence per frame, text label and arrow, in document order; none for
// empty or unparsable markings.
std::vector<std::string> annotationSummary(std::string_view markingsJSON);

}  // namespace tvn::image
