/*
 * Answers questions about a parsed map: Lookup turns a generated place into an original one, and
 * Snippet cuts the lines around an original line out of the stored content. Callers count from 1
 * while the mappings count from 0, so Lookup converts on the way in and out.
 */
#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "sourcemap/map.h"

namespace tvn::sourcemap {
namespace {

constexpr std::size_t kMaxSnippetLine = 300;

std::string snippetLine(std::string_view line) {
  if (utf8::length(line) <= kMaxSnippetLine) return std::string(line);
  return std::string(utf8::prefix(line, kMaxSnippetLine)) + "\u2026";
}

}  // namespace

std::optional<Position> Map::Lookup(std::int64_t line, std::int64_t col) const {
  if (line < 1 || static_cast<std::uint64_t>(line) > LineCount()) return std::nullopt;
  // The smallest value has no predecessor, so col - 1 below would overflow.
  if (col == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  Segment s;
  if (!mappings_.find(static_cast<std::size_t>(line - 1), col - 1, s)) return std::nullopt;
  if (static_cast<std::uint64_t>(s.src) >= sources_.size()) return std::nullopt;
  Position p{.source = std::string(sources_[s.src]), .line = s.src_line + 1, .col = s.src_col + 1};
  if (s.name >= 0 && static_cast<std::uint64_t>(s.name) < names_.size())
    p.name = std::string(names_[s.name]);
  return p;
}

std::optional<Context> Map::Snippet(std::string_view source, std::int64_t line,
                                    std::int64_t radius) const {
  std::optional<std::string_view> content;
  for (std::size_t i = 0; i < sources_.size() && i < contents_.size() && !content; ++i)
    if (sources_[i] == source && contents_[i]) content = contents_[i];
  if (!content || line < 1) return std::nullopt;

  radius = std::max<std::int64_t>(radius, 0);
  const std::int64_t first = std::max<std::int64_t>(line - radius, 1);
  // Cut at the end of the content below.
  const std::int64_t last = radius > std::numeric_limits<std::int64_t>::max() - line
                                ? std::numeric_limits<std::int64_t>::max()
                                : line + radius;
  Context ctx{.start = first};
  std::string_view rest = *content;
  for (std::int64_t n = 1; n <= last; ++n) {
    const std::size_t nl = rest.find('\n');
    if (n >= first) ctx.lines.push_back(snippetLine(rest.substr(0, nl)));
    if (nl == std::string_view::npos) {
      if (n < line) return std::nullopt;  // the content ends before the line
      break;
    }
    rest.remove_prefix(nl + 1);
  }
  return ctx;
}

}  // namespace tvn::sourcemap
