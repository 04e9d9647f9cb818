/*
 * Checks how the markings drawn on a screenshot are validated and brought into the form that is
 * stored. cleanAnnotations takes parsed JSON and has three outcomes: an error, success with
 * nothing to store, or success with a rewritten document. The tests build their input as text with
 * doc and rect, so that wrong types and missing members can be written as easily as valid ones.
 * Stored documents are compared as text through render, which makes member order and number format
 * part of the check.
 */
#include "server/intake/markings.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <charconv>
#include <string>

namespace tvn {
namespace {

// Member order as stored, numbers in their shortest form.
std::string render(const boost::json::value& v) {
  // Shortest form gives "10.3" for 10.3 and "1" for 1.0, so the expected texts need not care
  // whether a whole number is held as integer or double. Negative zero would show as "-0". The
  // longest shortest-form double has 24 characters, so the buffer always suffices.
  if (v.is_double()) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get_double());
    return std::string(buf, end);
  }
  if (v.is_array()) {
    std::string out = "[";
    // While out holds only the opening bracket its size is 1, so the first element gets no comma.
    for (const auto& e : v.get_array()) out += (out.size() > 1 ? "," : "") + render(e);
    return out + "]";
  }
  if (v.is_object()) {
    std::string out = "{";
    for (const auto& m : v.get_object())
      out += (out.size() > 1 ? "," : "") + boost::json::serialize(boost::json::value(m.key())) +
             ":" + render(m.value());
    return out + "}";
  }
  return boost::json::serialize(v);
}

// The default size of 800 by 600 sets the coordinate limits for the cases below: x from -800 to
// 1600, y up to 1200. The shapes text is pasted in unchecked, so it may also be something like
// null.
std::string doc(std::string_view shapes, std::string_view size = R"("width":800,"height":600)") {
  return "{" + std::string(size) + R"(,"shapes":[)" + std::string(shapes) + "]}";
}

std::string rect(std::string_view members) {
  return R"({"type":"rect","color":"#ff0000",)" + std::string(members) + "}";
}

// Having no markings is not an error: the outer result succeeds and the optional inside is empty.
// A null document, an empty list, a missing list and a null list all count the same.
TEST(CleanAnnotations, NoMarkings) {
  for (const char* raw :
       {"null", R"({"width":800,"height":600,"shapes":[]})", R"({"width":800,"height":600})",
        R"({"width":800,"height":600,"shapes":null})"}) {
    SCOPED_TRACE(raw);
    auto r = cleanAnnotations(boost::json::parse(raw));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(*r);
  }
}

TEST(CleanAnnotations, Rules) {
  struct Case {
    std::string name;
    std::string raw;
    bool ok;
  };
  const std::string ok = rect(R"("x":1,"y":1,"w":10,"h":10)");
  std::string many;
  // One shape more than the 100 that the error reports as its maximum.
  for (int i = 0; i < 101; ++i) many += (i ? "," : "") + ok;
  // Shape numbers are rounded before their range is checked: a width of 0.04 becomes 0 and is
  // refused, size 7.5 becomes 8 and passes, 7.4 becomes 7 and fails, 200.4 becomes 200 and passes.
  // The document's own width is checked as given, since 0.5 is refused although it would round to
  // 1. One bad shape refuses the whole document, even after a valid one.
  const Case cases[] = {
      {"valid", doc(ok), true},
      {"not an object", "[]", false},
      {"text instead of the document", R"("")", false},
      {"width 0.5", doc(ok, R"("width":0.5,"height":600)"), false},
      {"width 20000", doc(ok, R"("width":20000,"height":600)"), true},
      {"width 20000.5", doc(ok, R"("width":20000.5,"height":600)"), false},
      {"height missing", doc(ok, R"("width":800)"), false},
      {"width as text", doc(ok, R"("width":"800","height":600)"), false},
      {"shapes not a list", R"({"width":800,"height":600,"shapes":{}})", false},
      {"101 shapes", doc(many), false},
      {"w 0.04 rounds to 0", doc(rect(R"("x":1,"y":1,"w":0.04,"h":10)")), false},
      {"w negative", doc(rect(R"("x":1,"y":1,"w":-5,"h":10)")), false},
      {"x at minus one width", doc(rect(R"("x":-800,"y":1,"w":1,"h":1)")), true},
      {"x below minus one width", doc(rect(R"("x":-800.1,"y":1,"w":1,"h":1)")), false},
      {"x at two widths", doc(rect(R"("x":1600,"y":1,"w":1,"h":1)")), true},
      {"x over two widths", doc(rect(R"("x":1600.1,"y":1,"w":1,"h":1)")), false},
      {"y over two heights", doc(rect(R"("x":1,"y":1200.1,"w":1,"h":1)")), false},
      {"coordinate missing", doc(rect(R"("x":1,"y":1,"w":1)")), false},
      {"coordinate null", doc(rect(R"("x":1,"y":1,"w":1,"h":null)")), false},
      {"coordinate as text", doc(rect(R"("x":"1","y":1,"w":1,"h":1)")), false},
      {"blackout", doc(R"({"type":"blackout","color":"#000000","x":1,"y":1,"w":1,"h":1})"), false},
      {"type in capitals", doc(R"({"type":"Rect","color":"#000000","x":1,"y":1,"w":1,"h":1})"),
       false},
      {"three-digit colour", doc(R"({"type":"rect","color":"#f00","x":1,"y":1,"w":1,"h":1})"),
       false},
      {"colour name", doc(R"({"type":"rect","color":"red","x":1,"y":1,"w":1,"h":1})"), false},
      {"colour missing", doc(R"({"type":"rect","x":1,"y":1,"w":1,"h":1})"), false},
      {"null shape", doc("null"), false},
      {"arrow", doc(R"({"type":"arrow","color":"#00ff00","x1":0,"y1":0,"x2":-800,"y2":1200})"),
       true},
      {"arrow without its head", doc(R"({"type":"arrow","color":"#00ff00","x1":0,"y1":0,"x2":5})"),
       false},
      {"text size 7.5",
       doc(R"({"type":"text","color":"#000000","x":1,"y":1,"text":"a","size":7.5})"), true},
      {"text size 7.4",
       doc(R"({"type":"text","color":"#000000","x":1,"y":1,"text":"a","size":7.4})"), false},
      {"text size 200.4",
       doc(R"({"type":"text","color":"#000000","x":1,"y":1,"text":"a","size":200.4})"), true},
      {"text size 200.5",
       doc(R"({"type":"text","color":"#000000","x":1,"y":1,"text":"a","size":200.5})"), false},
      {"text blank", doc(R"({"type":"text","color":"#000000","x":1,"y":1,"text":"  \n "})"), false},
      {"text with NUL", doc(R"({"type":"text","color":"#000000","x":1,"y":1,"text":"a\u0000b"})"),
       false},
      {"text of 200 characters",
       doc(R"({"type":"text","color":"#000000","x":1,"y":1,"text":")" +
           [] {
             // Each of these characters takes three bytes in UTF-8, so 600 bytes pass: the limit
             // of 200 counts characters.
             std::string s;
             for (int i = 0; i < 200; ++i) s += "字";
             return s;
           }() +
           "\"}"),
       true},
      {"text of 201 characters",
       doc(R"({"type":"text","color":"#000000","x":1,"y":1,"text":")" + std::string(201, 'a') +
           "\"}"),
       false},
      {"second shape bad", doc(ok + "," + rect(R"("x":1,"y":1,"w":0,"h":1)")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = cleanAnnotations(boost::json::parse(c.raw));
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().text());
    if (!r) {
      // Whichever rule fails, the caller sees the same code with the shape limit as its parameter.
      // Only the error text can differ.
      EXPECT_EQ(r.error().code, "report.annotationsInvalid");
      EXPECT_EQ(std::get<std::int64_t>(r.error().params.at("max")), 100);
    } else {
      // Every accepted case has a shape, so success must come with a document to store, unlike in
      // the test above.
      EXPECT_TRUE(r->has_value());
    }
  }
}

TEST(CleanAnnotations, StoredForm) {
  struct Case {
    std::string name;
    std::string raw;
    std::string want;
  };
  // Coordinates keep one decimal, with halves going away from zero: 10.25 becomes 10.3 and -10.25
  // becomes -10.3. Document and text sizes become whole numbers, as 600.5 to 601. Member names are
  // matched in any case and written in lower case and alphabetical order, and members that do not
  // belong to the shape's type are dropped. A result that rounds to zero loses its sign.
  const Case cases[] = {
      {"rounding halves away from zero, whole size",
       doc(R"({"TYPE":"rect","Color":"#AbCdEf","x":10.25,"y":-10.25,"w":1.04,"h":2,"text":"ignored","x1":5})",
           R"("width":800.4,"height":600.5)"),
       R"({"height":601,"shapes":[{"color":"#abcdef","h":2,"type":"rect","w":1,"x":10.3,"y":-10.3}],"width":800})"},
      {"negative zero is written as 0",
       doc(R"({"type":"arrow","color":"#000000","x1":-0.04,"y1":-0.0,"x2":3.96,"y2":0})"),
       R"({"height":600,"shapes":[{"color":"#000000","type":"arrow","x1":0,"x2":4,"y1":0,"y2":0}],"width":800})"},
      {"text trimmed, default size, arrow members dropped",
       doc(R"({"type":"text","color":"#000000","x":1.55,"y":2,"text":"  Hi <b> ","x2":3})"),
       R"({"height":600,"shapes":[{"color":"#000000","size":16,"text":"Hi <b>","type":"text","x":1.6,"y":2}],"width":800})"},
      {"size rounded",
       doc(R"({"type":"text","color":"#000000","x":1,"y":2,"text":"a","size":7.5})"),
       R"({"height":600,"shapes":[{"color":"#000000","size":8,"text":"a","type":"text","x":1,"y":2}],"width":800})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = cleanAnnotations(boost::json::parse(c.raw));
    ASSERT_TRUE(r) << r.error().text();
    // The inner optional has to be checked as well, because render dereferences both layers.
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(render(**r), c.want);
  }
}

}  // namespace
}  // namespace tvn
