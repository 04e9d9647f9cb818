/*
 * Writes text as a double-quoted string with Go's escapes, so that control characters and broken
 * UTF-8 stay visible. It decodes one code point at a time and writes a short escape, the original
 * bytes, or a hex escape of two, four or eight digits.
 */
#include "base/quote.h"

#include "base/utf8.h"

namespace tvn {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t v, int digits) {
  // Starts with the highest digit: 0x1F with two digits shifts by 4 and then 0, giving "1f".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(v >> shift) & 0xF]);
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space print as they are.
bool printable(char32_t cp) {
  if (cp == ' ') return true;
  return utf8::isLetter(cp) || utf8::isMark(cp) || utf8::isNumber(cp) || utf8::isPunct(cp) ||
         utf8::isSymbol(cp);
}

}  // namespace

std::string quoteGo(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t cp = utf8::next(s, i);
    // A genuine U+FFFD takes three bytes, so a replacement that used up just one marks an invalid
    // byte, which is written by its own value.
    if (cp == utf8::kReplacement && i - start == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[start]), 2);
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        // Goes on with the for loop; i already stands past this character.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (printable(cp)) {
      out.append(s.substr(start, i - start));
    } else if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      appendHex(out, cp, 2);
    } else if (cp < 0x10000) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else {
      out += "\\U";
      appendHex(out, cp, 8);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tvn
