#pragma once
// Finds the source text of a heading: the raw last line of its content, inline
// markup included, which is what heading ids and attribute blocks are read from.
#include <optional>
#include <string_view>
#include <vector>

namespace tvn::markdown {

// Lines as the Markdown parser counts them (ended by "\n", "\r\n" or "\r").
std::vector<std::string_view> SplitLines(std::string_view src);

struct HeadingLine {
  std::size_t line = 0;   // 0-based index of the heading's last content line
  std::size_t begin = 0;  // content range within that line, trailing blanks trimmed
  std::size_t end = 0;
  bool atx = false;  // "# Title" form; its closing "#" run is still inside the range
};

// startLine and startColumn are the heading's 1-based source position.
std::optional<HeadingLine> LocateHeading(const std::vector<std::string_view>& lines, int startLine,
                                         int startColumn);

// The heading text of a located line: closing "#" run of an ATX heading removed.
std::string_view HeadingText(const std::vector<std::string_view>& lines, const HeadingLine& h);

}  // namespace tvn::markdown
