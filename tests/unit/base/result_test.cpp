/*
 * Checks that TRY unwraps a successful Result or returns its error at once: 6 halves to 3, and
 * halving 3 fails.
 */
#include <gtest/gtest.h>

#include "base/result.h"

namespace tvn {
namespace {

Result<int> half(int v) {
  if (v % 2) return Fail(apierr::New("test.odd", "odd"));
  return v / 2;
}

Result<int> quarter(int v) { return half(TRY(half(v))); }

TEST(Try, PropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().code, "test.odd");
  EXPECT_EQ(quarter(5).error().code, "test.odd");
}

}  // namespace
}  // namespace tvn
