/*
 * Turns the markings JSON sent with a report into the form that is stored. The document is bound
 * to plain structs, its size and shape count are checked, and each shape is then rebuilt member by
 * member, so unknown or unneeded members never reach the result. One bad shape refuses the whole
 * document.
 */
#include "server/intake/markings.h"

#include <boost/describe.hpp>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "json/bind.h"
#include "server/intake/codes.h"

namespace tvn {
namespace {

namespace bj = boost::json;

// One struct takes the members of all shape types. The numbers are optional so that a missing
// coordinate can be told from a sent 0.
struct ShapeIn {
  std::string type, color, text;
  std::optional<double> x, y, w, h, x1, y1, x2, y2, size;
};
BOOST_DESCRIBE_STRUCT(ShapeIn, (), (type, color, text, x, y, w, h, x1, y1, x2, y2, size))

struct DocIn {
  std::optional<double> width, height;
  std::vector<ShapeIn> shapes;
};
BOOST_DESCRIBE_STRUCT(DocIn, (), (width, height, shapes))

bool validColor(std::string_view c) {
  // Only the six-digit form passes: "#ff0000" does, "#f00" does not.
  if (c.size() != 7 || c[0] != '#') return false;
  for (char d : c.substr(1))
    if (!std::isxdigit(static_cast<unsigned char>(d))) return false;
  return true;
}

// Whole numbers are written without a fraction, and never as -0.
bj::value number(double v) {
  // Negative zero also equals 0 and ends here: -0.04 rounds to -0.0 and is written as 0.
  if (v == 0) return std::int64_t{0};
  if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) return static_cast<std::int64_t>(v);
  return v;
}

double roundTenth(double v) { return std::round(v * 10) / 10; }

struct Space {
  double width, height;
};

// A coordinate that the shape's type needs: present and inside one picture
// size around the space, checked as sent and stored to one decimal place.
bool coordinate(const std::optional<double>& v, double extent, double& rounded) {
  // With an extent of 800, values from -800 to 1600 pass, so a shape may reach past the picture's
  // edge.
  if (!v || *v < -extent || *v > 2 * extent) return false;
  rounded = roundTenth(*v);
  return true;
}

std::optional<bj::object> cleanShape(const ShapeIn& s, Space space) {
  if (!validColor(s.color)) return std::nullopt;
  bj::object o;
  std::string color = s.color;
  for (char& c : color) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  if (s.type == "rect") {
    double x, y, w, h;
    if (!coordinate(s.x, space.width, x) || !coordinate(s.y, space.height, y) ||
        !coordinate(s.w, space.width, w) || !coordinate(s.h, space.height, h))
      return std::nullopt;
    // Tested after rounding, so a width of 0.04 has become 0 and is refused. Negative sizes pass
    // coordinate() and are stopped here.
    if (w <= 0 || h <= 0) return std::nullopt;
    // Boost.JSON objects keep insertion order, so the emplace calls must stay alphabetical in
    // every branch.
    o.emplace("color", color);
    o.emplace("h", number(h));
    o.emplace("type", "rect");
    o.emplace("w", number(w));
    o.emplace("x", number(x));
    o.emplace("y", number(y));
  } else if (s.type == "arrow") {
    double x1, y1, x2, y2;
    if (!coordinate(s.x1, space.width, x1) || !coordinate(s.y1, space.height, y1) ||
        !coordinate(s.x2, space.width, x2) || !coordinate(s.y2, space.height, y2))
      return std::nullopt;
    o.emplace("color", color);
    o.emplace("type", "arrow");
    o.emplace("x1", number(x1));
    o.emplace("x2", number(x2));
    o.emplace("y1", number(y1));
    o.emplace("y2", number(y2));
  } else if (s.type == "text") {
    double x, y;
    if (!coordinate(s.x, space.width, x) || !coordinate(s.y, space.height, y)) return std::nullopt;
    const std::string_view text = utf8::trimSpace(s.text);
    if (text.empty() || utf8::length(text) > 200 || text.find('\0') != std::string_view::npos)
      return std::nullopt;
    // Rounding comes before the range check: 7.5 becomes 8 and passes, 7.4 becomes 7 and fails.
    const double size = s.size ? std::round(*s.size) : 16;
    if (size < 8 || size > 200) return std::nullopt;
    o.emplace("color", color);
    o.emplace("size", number(size));
    o.emplace("text", text);
    o.emplace("type", "text");
    o.emplace("x", number(x));
    o.emplace("y", number(y));
  } else {
    return std::nullopt;
  }
  return o;
}

}  // namespace

Result<std::optional<bj::object>> cleanAnnotations(const bj::value& raw) {
  // A success holding nothing, unlike Fail: the caller then skips its feature and screenshot
  // checks.
  if (raw.is_null()) return std::nullopt;
  if (!raw.is_object()) return Fail(errs::annotationsInvalid);

  DocIn in;
  if (!json::bind(raw, in)) return Fail(errs::annotationsInvalid);
  const std::vector<ShapeIn>& shapes = in.shapes;
  const Space space{in.width.value_or(0), in.height.value_or(0)};
  // A missing width or height counts as 0 and fails here, even when there are no shapes.
  if (space.width < 1 || space.width > 20000 || space.height < 1 || space.height > 20000)
    return Fail(errs::annotationsInvalid);
  if (shapes.size() > static_cast<std::size_t>(errs::kMaxShapes))
    return Fail(errs::annotationsInvalid);
  if (shapes.empty()) return std::nullopt;

  bj::array stored;
  for (const ShapeIn& s : shapes) {
    auto shape = cleanShape(s, space);
    if (!shape) return Fail(errs::annotationsInvalid);
    stored.emplace_back(std::move(*shape));
  }
  bj::object doc;
  // Rounded only now; the shapes were checked against the size as sent, such as 799.6, which is
  // stored as 800.
  doc.emplace("height", number(std::round(space.height)));
  doc.emplace("shapes", std::move(stored));
  doc.emplace("width", number(std::round(space.width)));
  return doc;
}

}  // namespace tvn
