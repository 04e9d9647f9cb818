/*
 * Checks parseWhole, which turns a complete JSON text into a Boost.JSON value or an error string.
 * The tests cover the limits of integers, the repair of damaged text inside strings and keys, and
 * reading into storage chosen by the caller. Repair applies to characters only: a text that is cut
 * off or followed by more text still fails.
 */
#include "json/read.h"

#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>
#include <cstdint>
#include <limits>
#include <string>

namespace tvn::json {
namespace {

TEST(JsonRead, IntegersAreExactOverThe64BitRangeAndRefusedPastIt) {
  struct Case {
    const char* text;
    const char* error;  // "" when the document reads
  };
  // The accepted integers run from -2^63 to 2^64 - 1. One step past either end is an error, not a
  // rounding to double, and the message quotes the digits as written. A number nested in an array
  // is refused in the same words, without a path.
  const Case cases[] = {
      {"9223372036854775807", ""},
      {"-9223372036854775808", ""},
      {"18446744073709551615", ""},
      {"18446744073709551616", "number 18446744073709551616 is out of range"},
      {"-9223372036854775809", "number -9223372036854775809 is out of range"},
      {"{\"n\": [1, 123456789012345678901234567890]}",
       "number 123456789012345678901234567890 is out of range"},
      {"1e2", ""},
      {"-0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parseWhole(c.text);
    if (*c.error) {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error(), c.error);
    } else {
      EXPECT_TRUE(v.has_value()) << v.error();
    }
  }
  // The accessors demand the matching kind, so these lines check the stored type as well as the
  // value: integers up to 2^63 - 1 are signed.
  EXPECT_EQ(parseWhole("9223372036854775807")->as_int64(),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parseWhole("-9223372036854775808")->as_int64(),
            std::numeric_limits<std::int64_t>::min());
  // Too large for a signed integer, so this one is held as unsigned.
  EXPECT_EQ(parseWhole("18446744073709551615")->as_uint64(),
            std::numeric_limits<std::uint64_t>::max());
  // An exponent makes the number a double, although 100 is whole.
  EXPECT_EQ(parseWhole("1e2")->as_double(), 100.0);
}

// Invalid bytes and lone surrogate escapes become U+FFFD, alone or together,
// inside strings and keys; a pair stays a pair, and text outside strings is
// left to the parser.
TEST(JsonRead, RepairsInvalidTextInsteadOfFailing) {
  const struct {
    const char* text;
    const char* string;  // the string member "s" as read
  } cases[] = {
      {R"({"s": "plain"})", "plain"},
      {"{\"s\": \"a\xFF"
       "b\"}",
       "a\xEF\xBF\xBD"
       "b"},
      {R"({"s": "a\ud800b"})",
       "a\xEF\xBF\xBD"
       "b"},
      {R"({"s": "\udc00\ud83d\ude00\ud800"})", "\xEF\xBF\xBD\U0001F600\xEF\xBF\xBD"},
      {R"({"s": "\\ud800"})", "\\ud800"},  // an escaped backslash, no escape
      {"{\"s\": \"\xC0\\ud800\\ud800\"}", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"({"k\udfff": 1, "s": "\"\ud800"})", "\"\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parseWhole(c.text);
    ASSERT_TRUE(v.has_value()) << v.error();
    const auto& s = v->as_object().at("s").as_string();
    EXPECT_EQ(std::string(s.data(), s.size()), c.string);
  }
  // The table looks only at member "s", so the repaired key is checked here.
  auto keyed = parseWhole(R"({"k\udfff": 1})");
  ASSERT_TRUE(keyed.has_value());
  EXPECT_TRUE(keyed->as_object().contains("k\xEF\xBF\xBD"));
  EXPECT_FALSE(parseWhole("{\"s\": \"\xFF\"").has_value());  // still cut
}

TEST(JsonRead, ADocumentReadIntoAnArenaIsTheSameAndKeepsItsArena) {
  const char* texts[] = {
      R"({"a": [1, -2, 3.5, "x", null, true, {"b": {"c": []}}], "d": 18446744073709551615})",
      "{\"s\": \"a\xFF\\ud800b\"}",  // repaired
      R"([1, 2] x)",                 // text after the value
      R"({"s": "cut)",               // cut
      R"(1e999999)",                 // out of range
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto plain = parseWhole(text);
    boost::json::storage_ptr arena =
        boost::json::make_shared_resource<boost::json::monotonic_resource>();
    auto inArena = parseWhole(text, arena);
    ASSERT_EQ(inArena.has_value(), plain.has_value());
    if (!plain) {
      // The arena must not change the wording of a failure either.
      EXPECT_EQ(inArena.error(), plain.error());
      continue;
    }
    // A monotonic_resource equals only itself, so this proves the value sits in the arena that was
    // passed in.
    EXPECT_EQ(*inArena->storage(), *arena);
    // The resource is reference counted. Dropping this reference before the comparison below shows
    // that the value holds its own; otherwise the comparison would read freed memory.
    arena = {};  // the document alone keeps its arena now
    EXPECT_EQ(*inArena, *plain);
  }
}

}  // namespace
}  // namespace tvn::json
