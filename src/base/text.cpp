#include "base/text.h"

#include <algorithm>

#include "base/utf8.h"

namespace tvn {
namespace {

// Copies s without control characters below U+0020 (tab kept, line feed kept
// when asked), invalid bytes as U+FFFD, stopping after n code points.
std::string dropControls(std::string_view s, std::size_t n, bool keepLineFeed) {
  std::string out;
  out.reserve(std::min(s.size(), n * 4));
  std::size_t count = 0;
  auto plain = [keepLineFeed](unsigned char c) {
    return (c >= 0x20 && c < 0x80) || c == '\t' || (keepLineFeed && c == '\n');
  };
  for (std::size_t i = 0; i < s.size() && count < n;) {
    // Runs of kept ASCII, most of any text, are copied whole.
    const std::size_t end = i + std::min(s.size() - i, n - count);
    std::size_t j = i;
    while (j < end && plain(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) {
      out.append(s, i, j - i);
      count += j - i;
      i = j;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // a control character: dropped
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = utf8::next(s, i);
    if (cp == utf8::kReplacement && i - start == 1)
      utf8::append(out, utf8::kReplacement);
    else
      out.append(s.substr(start, i - start));
    ++count;
  }
  return out;
}

}  // namespace

std::string truncate(std::string_view s, std::size_t n) {
  return dropControls(utf8::trimSpace(s), n, false);
}

std::string truncateText(std::string_view s, std::size_t n) { return dropControls(s, n, true); }

}  // namespace tvn
