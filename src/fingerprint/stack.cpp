/*
 * Reads a stack text line by line, trying both notations on each line and keeping the lines that
 * match as frames.
 */
#include "fingerprint/stack.h"

#include <charconv>
#include <string>

#include "base/utf8.h"
#include "fingerprint/patterns.h"

namespace tvn::fingerprint {
namespace {

// 0 when empty or beyond the integer.
std::int64_t number(std::string_view digits) {
  std::int64_t n = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A missing column arrives as empty text and gives 0, as does "12345678901234567890", which
  // overflows 64 bits.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return 0;
  return n;
}

bool parseLine(std::string_view line, Frame& f) {
  re2::StringPiece func, file, lineNo, col;
  if (!re2::RE2::FullMatch(line, patterns::stackV8(), &func, &file, &lineNo, &col) &&
      !re2::RE2::FullMatch(line, patterns::stackGecko(), &func, &file, &lineNo, &col))
    return false;
  f.func = std::string(utf8::trimSpace(func));
  f.file = std::string(file);
  f.line = number(lineNo);
  f.col = number(col);
  return true;
}

}  // namespace

std::vector<Frame> ParseStack(std::string_view stack) {
  std::vector<Frame> frames;
  // The bound counts frames found, not lines read, so skipped lines use none of it.
  while (frames.size() < kMaxFrames) {
    const std::size_t nl = stack.find('\n');
    Frame f;
    if (parseLine(stack.substr(0, nl), f)) frames.push_back(std::move(f));
    if (nl == std::string_view::npos) break;
    stack.remove_prefix(nl + 1);
  }
  return frames;
}

}  // namespace tvn::fingerprint
