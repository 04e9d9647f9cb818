// The markings drawn over a screenshot. A stored form must pass the check
// again unchanged.
#include "server/intake/markings.h"

#include <boost/json/serialize.hpp>

#include "json/read.h"
#include "support/fuzz.h"

namespace {

void run(std::string_view in) {
  auto v = tvn::json::parseFirst(in);
  if (!v) return;
  auto r = tvn::cleanAnnotations(*v);
  if (!r || !*r) return;
  auto again = tvn::cleanAnnotations(boost::json::value(**r));
  FUZZ_CHECK(again.has_value() && again->has_value());
  FUZZ_CHECK(boost::json::serialize(**again) == boost::json::serialize(**r));
}

}  // namespace

TVN_FUZZ_TARGET(run)
