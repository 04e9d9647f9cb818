#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "json/read.h"

namespace tvn::json {
namespace {

TEST(JsonRead, IntegersAreExactOverThe64BitRangeAndRefusedPastIt) {
  struct Case {
    const char* text;
    const char* error;  // "" when the document reads
  };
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
  EXPECT_EQ(parseWhole("9223372036854775807")->as_int64(),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parseWhole("-9223372036854775808")->as_int64(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parseWhole("18446744073709551615")->as_uint64(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parseWhole("1e2")->as_double(), 100.0);
}

}  // namespace
}  // namespace tvn::json
