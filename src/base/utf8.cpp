/*
 * Walks UTF-8 text one code point at a time over utf8proc. Decoding goes through next, which moves
 * the index by at least one byte, so the loops end on broken input too. In several loops ASCII
 * bytes take a shortcut past the library. An invalid byte comes back as U+FFFD with a step of one
 * byte, while a real U+FFFD is three bytes long; valid and repair tell them apart by that step.
 */
#include "base/utf8.h"

#include <utf8proc.h>

namespace tvn::utf8 {

// i must be below s.size(): at the end nothing decodes, and i would still move one past it.
char32_t next(std::string_view s, std::size_t& i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0 || cp < 0) {
    ++i;
    return kReplacement;
  }
  i += static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

void append(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  // A value that utf8proc cannot encode, such as one above U+10FFFF, is written as U+FFFD.
  if (n <= 0) n = utf8proc_encode_char(kReplacement, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t before = i;
    char32_t cp = next(s, i);
    if (cp == kReplacement && i - before == 1) return false;
  }
  return true;
}

std::string repair(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t before = i;
    char32_t cp = next(s, i);
    if (cp == kReplacement && i - before == 1)
      append(out, kReplacement);
    else
      out.append(s.substr(before, i - before));
  }
  return out;
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80)
      ++i;
    else
      next(s, i);
  }
  return n;
}

std::string_view prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Stops at n code points or at the end, whichever comes first; the result is a view into s and
  // copies nothing.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    if (static_cast<unsigned char>(s[i]) < 0x80)
      ++i;
    else
      next(s, i);
  }
  return s.substr(0, i);
}

char32_t lower(char32_t cp) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    // The byte length can change: the Kelvin sign U+212A takes three bytes and becomes the
    // one-byte "k".
    append(out, lower(next(s, i)));
  }
  return out;
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    if (!isSpace(next(s, i))) break;
    start = i;
  }
  std::size_t end = s.size();
  while (end > start) {
    // step back to the start of the last code point
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    std::size_t i = b;
    char32_t cp = next(s, i);
    // In "a \x80" the step back lands on the space, which decodes without reaching the end. Taking
    // it as the last code point would cut off the invalid byte; U+FFFD is no white space, so
    // trimming stops instead.
    if (i != end) b = end - 1, cp = kReplacement;  // not a whole sequence: an invalid byte
    if (!isSpace(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

namespace {
utf8proc_category_t category(char32_t cp) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}
}  // namespace

bool isLetter(char32_t cp) {
  auto c = category(cp);
  // The range tests here and below rely on utf8proc numbering the categories of one group
  // consecutively.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}
bool isDigit(char32_t cp) { return category(cp) == UTF8PROC_CATEGORY_ND; }
bool isNumber(char32_t cp) {
  auto c = category(cp);
  // Wider than isDigit: "²" and "Ⅷ" count here, though they are not Nd.
  return c >= UTF8PROC_CATEGORY_ND && c <= UTF8PROC_CATEGORY_NO;
}
bool isControl(char32_t cp) { return category(cp) == UTF8PROC_CATEGORY_CC; }
bool isMark(char32_t cp) {
  auto c = category(cp);
  return c >= UTF8PROC_CATEGORY_MN && c <= UTF8PROC_CATEGORY_ME;
}
bool isPunct(char32_t cp) {
  auto c = category(cp);
  return c >= UTF8PROC_CATEGORY_PC && c <= UTF8PROC_CATEGORY_PO;
}
bool isSymbol(char32_t cp) {
  auto c = category(cp);
  return c >= UTF8PROC_CATEGORY_SM && c <= UTF8PROC_CATEGORY_SO;
}

}  // namespace tvn::utf8
