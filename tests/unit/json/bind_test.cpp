/*
 * Checks how JSON is read into C++ structs registered with Boost.Describe, and what is reported
 * when a value does not fit. The tests enter either through json::decodeInto, which takes text, or
 * through json::bind, which takes a value already parsed. Both give a result that holds success or
 * an error string, and the error strings are compared word for word, so a change of wording there
 * breaks these tests.
 */
#include "json/bind.h"

#include <gtest/gtest.h>

#include <boost/describe.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvn {
namespace {

struct Item {
  std::string name;
  std::int64_t qty = 0;
};
BOOST_DESCRIBE_STRUCT(Item, (), (name, qty))

struct Order {
  std::string id;
  std::vector<Item> items;
  std::optional<Item> gift;
  std::map<std::string, std::vector<std::int64_t>> tags;
  // Not owned: it points into the parsed document, so it may be used only while that document
  // lives. It stays null when the key is absent.
  const boost::json::value* extra = nullptr;
};
BOOST_DESCRIBE_STRUCT(Order, (), (id, items, gift, tags, extra))

// A failure names the place of the wrong value in the document.
TEST(JsonBind, FailuresNameTheFieldPath) {
  // Paths use the struct's member names, not the document's spelling, so a wrong value under
  // "GIFT" is reported as gift.qty. Array positions count from zero; a map key follows a dot,
  // which is why an empty key leaves "tags.[0]". A wrong root value has no path, so the "field"
  // prefix is dropped.
  const struct {
    const char* doc;
    const char* message;
  } cases[] = {
      {R"({"id": 5})", R"(field "id": expected string, got number)"},
      {R"({"items": [{"name": "a"}, {"name": 1}]})",
       R"(field "items[1].name": expected string, got number)"},
      {R"({"items": [{}, {}, {"qty": 1.5}]})",
       R"(field "items[2].qty": number 1.5 is not an integer)"},
      {R"({"GIFT": {"qty": "x"}})", R"(field "gift.qty": expected number, got string)"},
      {R"({"tags": {"red": [1, "x"]}})", R"(field "tags.red[1]": expected number, got string)"},
      {R"({"tags": {"": [true]}})", R"(field "tags.[0]": expected number, got boolean)"},
      {R"({"items": {}})", R"(field "items": expected array, got object)"},
      {R"([1])", R"(expected object, got array)"},
  };
  for (const auto& c : cases) {
    Order o;
    auto got = json::decodeInto(c.doc, o);
    ASSERT_FALSE(got.has_value()) << c.doc;
    EXPECT_EQ(got.error(), c.message) << c.doc;
  }
}

struct Measure {
  float f = 0;
  double d = 0;
};
BOOST_DESCRIBE_STRUCT(Measure, (), (f, d))

// A number the field's type cannot hold is refused; it never becomes infinity
// (which would be written back as null).
TEST(JsonBind, FloatingFieldsRefuseNumbersPastTheirRange) {
  // The largest float is about 3.4028e38, so 3.4e38 fits and -3.5e38 does not. The last row puts
  // 1845516e35 into the double, which holds it: the limit belongs to the field, not to the
  // document.
  const struct {
    const char* doc;
    bool ok;
    float f;
  } cases[] = {
      {R"({"f": 1845516e35})", false, 0},
      {R"({"f": -3.5e38})", false, 0},
      {R"({"f": 3.4e38})", true, 3.4e38f},
      {R"({"f": 1e-50})", true, 0},  // too small for a float rounds to zero
      {R"({"f": 12, "d": 1845516e35})", true, 12},
  };
  for (const auto& c : cases) {
    Measure m;
    auto got = json::decodeInto(c.doc, m);
    EXPECT_EQ(got.has_value(), c.ok) << c.doc;
    // Refused rows carry a filler 0 in f, so the value is compared only after a success.
    if (c.ok) {
      EXPECT_EQ(m.f, c.f) << c.doc;
    }
  }
  Measure m;
  auto got = json::decodeInto(R"({"f": 1845516e35})", m);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), R"(field "f": number 1.845516e+41 is out of range)");
}

TEST(JsonBind, ValuePointerRefersIntoTheDocument) {
  auto doc = json::parseWhole(R"({"id": "a", "extra": {"k": [1, 2]}, "items": [{"name": "n"}]})");
  ASSERT_TRUE(doc.has_value());
  Order o;
  ASSERT_TRUE(json::bind(*doc, o).has_value());
  ASSERT_NE(o.extra, nullptr);
  // Compares addresses, not contents: the member must be the very value inside doc, not an equal
  // copy.
  EXPECT_EQ(o.extra, doc->as_object().if_contains("extra"));
  EXPECT_EQ(o.id, "a");
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].name, "n");

  Order none;
  ASSERT_TRUE(json::decodeInto(R"({"id": "b"})", none).has_value());
  EXPECT_EQ(none.extra, nullptr);
}

}  // namespace
}  // namespace tvn
