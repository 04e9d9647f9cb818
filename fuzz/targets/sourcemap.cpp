// Source maps: parsing under limits, then lookups and snippets at places the
// input picks from its own size.
#include "sourcemap/map.h"
#include "support/fuzz.h"

namespace {

void run(std::string_view in) {
  auto m = tvn::sourcemap::Parse(in);
  if (!m) return;
  std::int64_t n = static_cast<std::int64_t>(in.size());
  for (std::int64_t line : {std::int64_t{0}, std::int64_t{1}, 2 + n % 7, n})
    for (std::int64_t col : {std::int64_t{0}, std::int64_t{1}, 1 + n % 97, n}) {
      if (auto p = m->Lookup(line, col)) (void)m->Snippet(p->source, p->line, 3);
    }
  for (auto s : m->Sources()) (void)m->Snippet(s, 1 + n % 5, 2);
  for (std::size_t i = 0; i < m->LineCount() && i < 8; ++i) (void)m->LineSegments(i);
}

}  // namespace

TVN_FUZZ_TARGET(run)
