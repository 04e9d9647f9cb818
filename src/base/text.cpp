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
  for (std::size_t i = 0; i < s.size() && count < n;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (c < 0x20 && c != '\t' && !(keepLineFeed && c == '\n')) continue;
      out.push_back(static_cast<char>(c));
      ++count;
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
