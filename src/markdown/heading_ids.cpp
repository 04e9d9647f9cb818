/*
 * Turns heading text into ids that are unique on a page. HeadingSlug lower-cases the text and
 * walks it one code point at a time, asking the transliteration table before the general letter
 * test; HeadingIDs::Generate then adds a number if that slug is taken. Generated and explicit ids
 * share one map, so an explicit id affects only headings generated after it was put there.
 */
#include "markdown/heading_ids.h"

#include <string>

#include "base/utf8.h"

namespace tvn::markdown {
namespace {

// Replacements for lower-case letters, so German and French headings keep
// readable slugs.
const char* transliteration(char32_t cp) {
  switch (cp) {
    case U'ä':
      return "ae";
    case U'ö':
      return "oe";
    case U'ü':
      return "ue";
    case U'ß':
      return "ss";
    case U'à':
    case U'á':
    case U'â':
    case U'ã':
    case U'å':
      return "a";
    case U'æ':
      return "ae";
    case U'ç':
      return "c";
    case U'è':
    case U'é':
    case U'ê':
    case U'ë':
      return "e";
    case U'ì':
    case U'í':
    case U'î':
    case U'ï':
      return "i";
    case U'ñ':
      return "n";
    case U'ò':
    case U'ó':
    case U'ô':
    case U'õ':
    case U'ø':
      return "o";
    case U'œ':
      return "oe";
    case U'ù':
    case U'ú':
    case U'û':
      return "u";
    case U'ý':
    case U'ÿ':
      return "y";
    default:
      return nullptr;
  }
}

constexpr std::string_view kEmptySlug = "abschnitt";

}  // namespace

std::string HeadingSlug(std::string_view text) {
  const std::string lower = utf8::lower(text);
  std::string out;
  bool lastWasDash = false;
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t cp = utf8::next(lower, i);
    if (const char* repl = transliteration(cp)) {
      out += repl;
      lastWasDash = false;
    } else if (utf8::isLetter(cp) || utf8::isDigit(cp)) {
      utf8::append(out, cp);
      lastWasDash = false;
    } else if (utf8::isSpace(cp) || cp == U'-' || cp == U'_') {
      // Leading separators write nothing and a run writes one dash. "Rock & Roll" gives
      // "rock-roll": the first blank writes the dash, "&" is dropped, and the second blank finds
      // the flag still set.
      if (!out.empty() && !lastWasDash) {
        out += '-';
        lastWasDash = true;
      }
    }
    // Punctuation, symbols and emoji are dropped and leave the flag alone.
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string HeadingIDs::Generate(std::string_view headingText) {
  std::string slug = HeadingSlug(headingText);
  if (slug.empty()) slug = kEmptySlug;
  int n = 0;
  // The stored number is the next suffix to try: a third "Setup" finds 2 and gets "setup-2". The
  // loop still probes, because another heading or an explicit id may hold that name.
  if (auto it = seen_.find(slug); it != seen_.end()) n = it->second;
  std::string candidate;
  do {
    candidate = n == 0 ? slug : slug + "-" + std::to_string(n);
    ++n;
  } while (seen_.contains(candidate));
  seen_[slug] = n;
  seen_[candidate] = 1;
  return candidate;
}

void HeadingIDs::Put(std::string_view id) { seen_[std::string(id)] = 1; }

}  // namespace tvn::markdown
