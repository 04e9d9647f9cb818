// The JSON layer: reading (first value, whole text, cut prefix), binding into
// records of every field kind, and writing. What the writer gives must read
// back whole and write again to the same text.
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/bind.h"
#include "json/read.h"
#include "json/write.h"
#include "support/fuzz.h"

namespace fz {

struct Inner {
  std::string name{};
  std::vector<std::int64_t> ids{};
};
BOOST_DESCRIBE_STRUCT(Inner, (), (name, ids))

struct Outer {
  bool flag = false;
  std::int32_t count = 0;
  std::uint8_t small = 0;
  std::uint64_t big = 0;
  double ratio = 0;
  float f = 0;
  std::string text{};
  std::optional<std::int64_t> maybe{};
  std::vector<std::string> tags{};
  std::map<std::string, int> counts{};
  std::optional<Inner> inner{};
  std::vector<Inner> items{};
  boost::json::value raw{};
  std::string default_{};
};
BOOST_DESCRIBE_STRUCT(Outer, (),
                      (flag, count, small, big, ratio, f, text, maybe, tags, counts, inner, items,
                       raw, default_))

void run(std::string_view in) {
  using namespace tvn::json;
  auto first = parseFirst(in);
  auto whole = parseWhole(in);
  if (whole) FUZZ_CHECK(first.has_value());
  (void)parseFirstOfPrefix(in, "cut");

  if (!first) return;
  std::string once = write(*first);
  auto again = parseWhole(once);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(write(*again) == once);

  Outer o;
  if (bind(*first, o)) {
    std::string rec = write(o);
    auto back = parseWhole(rec);
    FUZZ_CHECK(back.has_value());
    Outer o2;
    FUZZ_CHECK(bind(*back, o2).has_value());
    FUZZ_CHECK(write(o2) == rec);
  }
  std::vector<Outer> list;
  (void)bind(*first, list);
  std::map<std::string, std::optional<double>> m;
  (void)bind(*first, m);
}

}  // namespace fz

TVN_FUZZ_TARGET(fz::run)
