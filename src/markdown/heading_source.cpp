/*
 * Works on raw source lines to find where a heading's text sits. SplitLines cuts the source,
 * LocateHeading turns a parser position into a line index and a content range, and HeadingText
 * reads that range from the same vector of lines. The lines are views, so the source buffer must
 * outlive them and stay unchanged.
 */
#include "markdown/heading_source.h"

#include "base/ascii.h"

namespace tvn::markdown {
namespace {

std::size_t skipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && ascii::isBlank(s[i])) ++i;
  return i;
}

std::size_t trimEnd(std::string_view s, std::size_t begin, std::size_t end) {
  while (end > begin && ascii::isBlank(s[end - 1])) --end;
  return end;
}

// Offset just past "#"..."######" and its blanks when s[i..] opens an ATX heading.
std::optional<std::size_t> atxOpening(std::string_view s, std::size_t i) {
  // Seven or more "#" and a "#" run touching a word, as in "#tag", are no opening. A bare "##" is
  // one, with empty content.
  std::size_t j = i;
  while (j < s.size() && s[j] == '#') ++j;
  const std::size_t level = j - i;
  if (level < 1 || level > 6) return std::nullopt;
  if (j < s.size() && !ascii::isBlank(s[j])) return std::nullopt;
  return skipBlanks(s, j);
}

// Container markers of block quotes and the indentation of list items.
std::size_t skipContainerPrefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (ascii::isBlank(s[i]) || s[i] == '>')) ++i;
  return i;
}

// The whole rest of the line must be one repeated mark. "> ---" passes, while "- item" fails
// because text follows the mark.
bool isSetextUnderline(std::string_view line) {
  std::size_t i = skipContainerPrefix(line);
  if (i >= line.size() || (line[i] != '=' && line[i] != '-')) return false;
  const char mark = line[i];
  while (i < line.size() && line[i] == mark) ++i;
  return skipBlanks(line, i) == line.size();
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view src) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (src[i] != '\n' && src[i] != '\r') continue;
    lines.push_back(src.substr(start, i - start));
    // Steps over the "\n" of a "\r\n" pair; counting it as a second line end would shift later
    // indexes away from the parser's line numbers.
    if (src[i] == '\r' && i + 1 < src.size() && src[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A final line end adds no empty line: "a\n" gives one line, and empty input gives none.
  if (start < src.size()) lines.push_back(src.substr(start));
  return lines;
}

std::optional<HeadingLine> LocateHeading(const std::vector<std::string_view>& lines, int startLine,
                                         int startColumn) {
  if (startLine < 1 || static_cast<std::size_t>(startLine) > lines.size()) return std::nullopt;
  const std::size_t first = static_cast<std::size_t>(startLine) - 1;
  const std::string_view firstLine = lines[first];
  // A column of zero or less means the line start, and one past the end is clamped, which keeps
  // the later offsets within the line.
  std::size_t col = startColumn > 0 ? static_cast<std::size_t>(startColumn) - 1 : 0;
  if (col > firstLine.size()) col = firstLine.size();
  const std::size_t contentStart = skipBlanks(firstLine, col);

  if (auto after = atxOpening(firstLine, contentStart)) {
    return HeadingLine{first, *after, trimEnd(firstLine, *after, firstLine.size()), true};
  }
  // Setext: the content runs up to the first underline after the first line.
  std::size_t last = first;
  for (std::size_t k = first + 1; k < lines.size() && !isSetextUnderline(lines[k]); ++k) last = k;
  const std::string_view line = lines[last];
  // The start column describes the first line only, so on a later line the quote markers and
  // indentation have to be skipped afresh.
  const std::size_t begin = last == first ? contentStart : skipContainerPrefix(line);
  return HeadingLine{last, begin, trimEnd(line, begin, line.size()), false};
}

std::string_view HeadingText(const std::vector<std::string_view>& lines, const HeadingLine& h) {
  const std::string_view line = lines[h.line];
  std::size_t end = h.end;
  if (h.atx) {
    // A closing run of "#" counts only when blanks precede it or it is all there is.
    std::size_t j = end;
    while (j > h.begin && line[j - 1] == '#') --j;
    // In "## Title ##" the range is 3 to 11 and j stops at 9, after a blank, so the end moves back
    // to 8. In "## C#" the run follows "C" and stays part of the text.
    if (j < end && (j == h.begin || ascii::isBlank(line[j - 1]))) end = trimEnd(line, h.begin, j);
  }
  return line.substr(h.begin, end - h.begin);
}

}  // namespace tvn::markdown
