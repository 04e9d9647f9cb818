/*
 * Checks the marks drawn on a screenshot and rebuilds them as a new JSON object for storing.
 * cleanAnnotations first reads the input into optional fields, then checks the picture size and
 * the number of shapes, and lets cleanShape check and rewrite each shape. One bad shape rejects
 * the whole input. Unknown members are ignored and never reach the result, whose members are added
 * in alphabetical order.
 */
#include "server/markings.h"

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace tvn {
namespace {

namespace json = boost::json;

// Every failure gives this one error, so the caller learns the expected form and the shape limit
// but not which member was wrong.
apierr::Error invalid() {
  return apierr::New("report.annotationsInvalid",
                     "annotations must be {width, height, shapes: [rect|arrow|text …]} within the "
                     "screenshot",
                     {{"max", std::int64_t{kMaxShapes}}});
}

// Only the key is lower-cased, so "Width" matches "width"; field itself must be given in lower
// case.
bool nameMatches(std::string_view key, std::string_view field) { return utf8::lower(key) == field; }

// A number member: missing or null stays unset; any other type fails.
bool readNumber(const json::value& v, std::optional<double>& out) {
  if (v.is_null()) return true;
  if (!v.is_number()) return false;
  out = v.to_number<double>();
  return true;
}

// Null leaves out untouched, so a string read from an earlier member of the same name is kept.
bool readString(const json::value& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = std::string(v.get_string());
  return true;
}

// Holds a shape as sent, before any check. The optionals keep a missing number apart from a real
// 0, which is a valid coordinate.
struct ShapeIn {
  std::string type, color, text;
  std::optional<double> x, y, w, h, x1, y1, x2, y2, size;
};

// A null shape passes here with all fields empty and fails later in cleanShape, because an empty
// color is not valid.
bool readShape(const json::value& v, ShapeIn& s) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  struct NumberField {
    std::string_view name;
    std::optional<double> ShapeIn::*member;
  };
  // Maps each name to its field, so a new number member needs only a field in ShapeIn and a line
  // here.
  static constexpr NumberField numbers[] = {
      {"x", &ShapeIn::x},   {"y", &ShapeIn::y},   {"w", &ShapeIn::w},
      {"h", &ShapeIn::h},   {"x1", &ShapeIn::x1}, {"y1", &ShapeIn::y1},
      {"x2", &ShapeIn::x2}, {"y2", &ShapeIn::y2}, {"size", &ShapeIn::size}};
  for (const auto& m : v.get_object()) {
    const std::string_view key = m.key();
    bool ok = true;
    if (nameMatches(key, "type")) {
      ok = readString(m.value(), s.type);
    } else if (nameMatches(key, "color")) {
      ok = readString(m.value(), s.color);
    } else if (nameMatches(key, "text")) {
      ok = readString(m.value(), s.text);
    } else {
      for (const NumberField& f : numbers) {
        if (!nameMatches(key, f.name)) continue;
        // A later null member unsets an earlier value, as it reads as absent.
        (s.*f.member).reset();
        ok = readNumber(m.value(), s.*f.member);
        break;
      }
    }
    if (!ok) return false;
  }
  return true;
}

// Takes "#" and exactly six hex digits; the short form "#fff" fails. The cast is needed because
// isxdigit is undefined for negative char values.
bool validColor(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  for (char d : c.substr(1))
    if (!std::isxdigit(static_cast<unsigned char>(d))) return false;
  return true;
}

// Whole numbers are written without a fraction, and never as -0.
json::value number(double v) {
  // The comparison is also true for -0.0, which therefore ends up as a plain 0.
  if (v == 0) return std::int64_t{0};
  // The limit is 2 to the power of 53; below it a whole double converts to an integer exactly. So
  // 12.0 is written as 12, while 12.5 stays a double.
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
  // With an extent of 800 the value may run from -800 to 1600, so a mark may reach past the edge
  // of the picture.
  if (!v || *v < -extent || *v > 2 * extent) return false;
  rounded = roundTenth(*v);
  return true;
}

std::optional<json::object> cleanShape(const ShapeIn& s, Space space) {
  if (!validColor(s.color)) return std::nullopt;
  json::object o;
  std::string color = s.color;
  // Colors are stored in lower case: "#FF00AA" becomes "#ff00aa".
  for (char& c : color) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  if (s.type == "rect") {
    double x, y, w, h;
    if (!coordinate(s.x, space.width, x) || !coordinate(s.y, space.height, y) ||
        !coordinate(s.w, space.width, w) || !coordinate(s.h, space.height, h))
      return std::nullopt;
    // Tested after rounding, so a width of 0.04 has become 0 and is refused rather than stored as
    // an empty rectangle.
    if (w <= 0 || h <= 0) return std::nullopt;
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
    // The text is trimmed before it is measured, so surrounding space neither counts towards the
    // 200 nor makes an empty text valid.
    const std::string_view text = utf8::trimSpace(s.text);
    if (text.empty() || utf8::length(text) > 200 || text.find('\0') != std::string_view::npos)
      return std::nullopt;
    // A missing size becomes 16. The range applies to the rounded value: 7.5 becomes 8 and passes,
    // 200.5 becomes 201 and fails.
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

// There are three outcomes: an error for bad input, nullopt when there is nothing to store (null
// or no shapes), and otherwise the rebuilt object.
Result<std::optional<json::object>> cleanAnnotations(const json::value& raw) {
  if (raw.is_null()) return std::nullopt;
  if (!raw.is_object()) return Fail(invalid());

  std::optional<double> width, height;
  std::vector<ShapeIn> shapes;
  for (const auto& m : raw.get_object()) {
    const std::string_view key = m.key();
    bool ok = true;
    if (nameMatches(key, "width")) {
      width.reset();
      ok = readNumber(m.value(), width);
    } else if (nameMatches(key, "height")) {
      height.reset();
      ok = readNumber(m.value(), height);
    } else if (nameMatches(key, "shapes")) {
      // A later "shapes" member replaces an earlier one completely, and null leaves the list
      // empty.
      shapes.clear();
      if (m.value().is_array()) {
        const json::array& list = m.value().get_array();
        shapes.resize(list.size());
        for (std::size_t i = 0; i < list.size() && ok; ++i) ok = readShape(list[i], shapes[i]);
      } else {
        ok = m.value().is_null();
      }
    }
    if (!ok) return Fail(invalid());
  }

  // A missing width or height becomes 0 and fails the range check. That check comes before the one
  // for an empty list, so even input without shapes needs a valid size.
  const Space space{width.value_or(0), height.value_or(0)};
  if (space.width < 1 || space.width > 20000 || space.height < 1 || space.height > 20000)
    return Fail(invalid());
  if (shapes.size() > kMaxShapes) return Fail(invalid());
  if (shapes.empty()) return std::nullopt;

  json::array stored;
  for (const ShapeIn& s : shapes) {
    auto shape = cleanShape(s, space);
    if (!shape) return Fail(invalid());
    stored.emplace_back(std::move(*shape));
  }
  json::object doc;
  // The shapes were checked against the size as sent; only the stored size is rounded to whole
  // numbers.
  doc.emplace("height", number(std::round(space.height)));
  doc.emplace("shapes", std::move(stored));
  doc.emplace("width", number(std::round(space.width)));
  return doc;
}

}  // namespace tvn
