/*
 * Reads the top-level JSON object of a source map into a RawMap in one forward pass, without
 * building a tree. Each member name picks a typed reader for its value, and unknown members are
 * walked and dropped. All readers share one cursor and return false on malformed input, which ends
 * the whole read. Strings come back as views of the input where possible, else in a buffer that a
 * later string overwrites, so texts to keep are added to Texts at once.
 */
#include "sourcemap/raw.h"

#include <utf8proc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "base/utf8.h"

namespace tvn::sourcemap {
namespace {

// The nesting depth beyond which a document is refused rather than walked.
constexpr std::size_t kMaxDepth = 10000;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a byte means inside a JSON string. Only kPlain bytes can be passed without a further look;
// kHigh bytes must first prove to be valid UTF-8.
enum Class : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kHigh };

constexpr std::array<std::uint8_t, 256> classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = c < 0x20    ? kControl
           : c >= 0x80 ? kHigh
           : c == '"'  ? kQuote
           : c == '\\' ? kBackslash
                       : kPlain;
  return t;
}
constexpr auto kClass = classes();

// Length of the valid UTF-8 sequence at p (lead byte >= 0x80), 0 when invalid.
std::size_t sequence(const unsigned char* p, const unsigned char* end) {
  // The narrowed second-byte ranges refuse overlong forms (after E0 and F0), surrogates (after ED)
  // and values above U+10FFFF (after F4). Continuation bytes, C0, C1 and F5 upwards cannot lead
  // and fall through to 0.
  const unsigned c = p[0];
  auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// The value of four hex digits, 0 to 0xFFFF, or -1 when fewer than four bytes are left or one is
// no digit: "00e9" gives 233. A string that closes too early fails too, since its quote is no
// digit.
int hex4(const unsigned char* p, const unsigned char* end) {
  if (end - p < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned c = p[i];
    int d = c >= '0' && c <= '9'   ? int(c - '0')
            : c >= 'a' && c <= 'f' ? int(c - 'a' + 10)
            : c >= 'A' && c <= 'F' ? int(c - 'A' + 10)
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Member names compare as encoding/json-style folded names: ASCII upper case,
// other letters as upper(lower(c)).
std::string fold(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
      ++i;
      continue;
    }
    const char32_t cp = utf8::next(s, i);
    // Lower case comes first so that letters with several forms meet in one: the long s U+017F
    // becomes "S", and a name spelled with it still matches.
    utf8::append(out, static_cast<char32_t>(
                          utf8proc_toupper(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)))));
  }
  return out;
}

enum class Member {
  kVersion,
  kFile,
  kSourceRoot,
  kSources,
  kSourcesContent,
  kNames,
  kMappings,
  kSections,
  kOther
};

Member member(std::string_view name) {
  // The longest known name has 14 letters, at most 56 bytes in UTF-8, so a longer name cannot
  // match and is not worth folding.
  if (name.size() > 64) return Member::kOther;
  const std::string f = fold(name);
  if (f == "VERSION") return Member::kVersion;
  if (f == "FILE") return Member::kFile;
  if (f == "SOURCEROOT") return Member::kSourceRoot;
  if (f == "SOURCES") return Member::kSources;
  if (f == "SOURCESCONTENT") return Member::kSourcesContent;
  if (f == "NAMES") return Member::kNames;
  if (f == "MAPPINGS") return Member::kMappings;
  if (f == "SECTIONS") return Member::kSections;
  return Member::kOther;
}

// A cursor over one document, good for a single read. The views it hands out may point into the
// input, which must outlive them.
class Reader {
 public:
  explicit Reader(std::string_view in)
      : p_(reinterpret_cast<const unsigned char*>(in.data())), end_(p_ + in.size()) {}

  // Members may come in any order. A repeated member is read again and replaces the earlier value,
  // except where null leaves that value alone. A comma must be followed by another name, and only
  // white space may follow the closing brace.
  bool readMap(Texts& texts, RawMap& raw) {
    if (peek() != '{') return false;
    ++p_;
    depth_ = 1;
    if (peek() == '}') {
      ++p_;
    } else {
      for (;;) {
        if (peek() != '"') return false;
        ++p_;
        std::string_view name;
        // The name has its own buffer, key_, apart from the scratch_ that values are decoded into.
        if (!stringView(name, key_)) return false;
        if (peek() != ':') return false;
        ++p_;
        if (!memberValue(member(name), texts, raw)) return false;
        const int c = peek();
        ++p_;
        if (c == '}') break;
        if (c != ',') return false;
      }
    }
    return peek() == -1;
  }

 private:
  // The next byte after white space, -1 at the end.
  int peek() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    return p_ < end_ ? *p_ : -1;
  }

  // Reads the value after the colon into its place in raw. What null does differs by member: it
  // leaves version, file and root alone, makes sources and mappings missing, and empties the other
  // lists.
  bool memberValue(Member m, Texts& texts, RawMap& raw) {
    switch (m) {
      case Member::kVersion:
        return integer(raw.version);
      case Member::kFile:
        return text(texts, raw.file);
      case Member::kSourceRoot: {
        std::string_view root;
        if (peek() == 'n') return literal("null");  // null leaves a text as it was
        if (!stringAt(root, scratch_)) return false;
        // Copied, because root may point into scratch_, which the next decoded string overwrites.
        raw.source_root.assign(root);
        return true;
      }
      case Member::kSources:
        return textList(texts, raw.sources);
      case Member::kSourcesContent:
        return contentList(texts, raw.sources_content);
      case Member::kNames: {
        // Read through a local optional because raw.names has no missing state: null becomes an
        // empty list here, while missing sources make Parse refuse the map.
        std::optional<std::vector<std::string_view>> names;
        if (!textList(texts, names)) return false;
        raw.names = names ? std::move(*names) : std::vector<std::string_view>{};
        return true;
      }
      case Member::kMappings:
        if (peek() == 'n') {
          raw.mappings.reset();
          return literal("null");
        }
        {
          std::string_view v;
          // Decoded into a buffer of its own, since the view must survive the members that follow.
          // It may then point into raw itself, so raw must stay in place while mappings is in use.
          if (!stringAt(v, raw.mappings_buf)) return false;
          raw.mappings = v;
        }
        return true;
      case Member::kSections:
        return sections(raw.sections);
      case Member::kOther:
        return skip();
    }
    return false;
  }

  // Compares only the length of the word. In "nullx" the "x" is left for the caller, which refuses
  // it because it expects a comma or a closing bracket.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // A JSON number; its text in lit.
  bool number(std::string_view& lit) {
    const unsigned char* start = p_;
    auto digits = [&] {
      const unsigned char* s = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ > s;
    };
    if (p_ < end_ && *p_ == '-') ++p_;
    // A leading zero stands alone: of "012" only "0" is taken, and the caller then fails on the
    // "1".
    if (p_ < end_ && *p_ == '0')
      ++p_;
    else if (!digits())
      return false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    lit = std::string_view(reinterpret_cast<const char*>(start), p_ - start);
    return true;
  }

  // An integer member: a whole number that fits; null leaves it as it was.
  bool integer(std::int64_t& out) {
    const int c = peek();
    if (c == 'n') return literal("null");
    if (c != '-' && (c < '0' || c > '9')) return false;
    std::string_view lit;
    if (!number(lit)) return false;
    std::int64_t v = 0;
    auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
    // from_chars stops at a point or an exponent, so "3.0" and "3e0" are refused as well as values
    // beyond 64 bits. out is written only after this test.
    if (r.ec != std::errc() || r.ptr != lit.data() + lit.size()) return false;
    out = v;
    return true;
  }

  // A text member: null leaves it as it was.
  bool text(Texts& texts, std::string_view& out) {
    if (peek() == 'n') return literal("null");
    std::string_view v;
    if (!stringAt(v, scratch_)) return false;
    out = texts.add(v);
    return true;
  }

  // A list of texts; null makes it missing, a null entry is an empty text.
  bool textList(Texts& texts, std::optional<std::vector<std::string_view>>& out) {
    const int c = peek();
    if (c == 'n') {
      out.reset();
      return literal("null");
    }
    if (c != '[') return false;
    // Starts a fresh list, so that a repeated member does not add to the earlier one.
    out.emplace();
    return list([&] {
      if (peek() == 'n') {
        out->emplace_back();
        return literal("null");
      }
      std::string_view v;
      if (!stringAt(v, scratch_)) return false;
      out->push_back(texts.add(v));
      return true;
    });
  }

  // Unlike in textList, a null entry stays missing instead of becoming an empty text, so the
  // entries keep their positions and a source without content differs from an empty one.
  bool contentList(Texts& texts, std::vector<std::optional<std::string_view>>& out) {
    const int c = peek();
    out.clear();
    if (c == 'n') return literal("null");
    if (c != '[') return false;
    return list([&] {
      if (peek() == 'n') {
        out.emplace_back();
        return literal("null");
      }
      std::string_view v;
      if (!stringAt(v, scratch_)) return false;
      out.emplace_back(texts.add(v));
      return true;
    });
  }

  // Only counts the entries and checks their syntax. An empty list gives 0, and Parse then treats
  // the map as one without sections.
  bool sections(std::size_t& count) {
    const int c = peek();
    count = 0;
    if (c == 'n') return literal("null");
    if (c != '[') return false;
    return list([&] {
      ++count;
      return skip();
    });
  }

  // "[" entry ("," entry)* "]" with the cursor on "[".
  template <class F>
  bool list(F entry) {
    ++p_;
    // depth_ is lowered again only on success; after a failure nothing more is read.
    if (++depth_ > kMaxDepth) return false;
    if (peek() == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (!entry()) return false;
      const int c = peek();
      ++p_;
      if (c == ']') break;
      if (c != ',') return false;
    }
    --depth_;
    return true;
  }

  // Any value, walked without recursion.
  bool skip() {
    // One flag per open container replaces the call stack, so deep nesting cannot exhaust it. For
    // {"a":[1]} the flags go true, then true false, and empty again after the two closers.
    std::vector<bool> objects;  // kind of each open container: true for an object
    for (;;) {
      int c = peek();
      // A value.
      if (c == '{' || c == '[') {
        ++p_;
        // Containers opened by readMap and list count too: in a member's value at the top level,
        // where depth_ is 1, 9999 more may be open.
        if (depth_ + objects.size() + 1 > kMaxDepth) return false;
        objects.push_back(c == '{');
        const int close = peek();
        // An empty container is a finished value, so it is closed here and control goes on to the
        // loop after a value.
        if (close == (c == '{' ? '}' : ']')) {
          ++p_;
          objects.pop_back();
        } else if (c == '{') {
          // An object's first name is read here and later ones after each comma, so the outer loop
          // resumes where a value is due.
          if (!skipName()) return false;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        ++p_;
        std::string_view v;
        // The text is dropped, but reading it still refuses bad escapes and raw control
        // characters.
        if (!stringView(v, scratch_)) return false;
      } else if (c == 't') {
        if (!literal("true")) return false;
      } else if (c == 'f') {
        if (!literal("false")) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;
      } else {
        std::string_view lit;
        if (c == -1 || !number(lit)) return false;
      }
      // After a value: close containers or go on with the next entry.
      for (;;) {
        if (objects.empty()) return true;
        c = peek();
        ++p_;
        if (c == ',') {
          if (objects.back() && !skipName()) return false;
          break;
        }
        if (c != (objects.back() ? '}' : ']')) return false;
        objects.pop_back();
      }
    }
  }

  bool skipName() {
    if (peek() != '"') return false;
    ++p_;
    std::string_view v;
    if (!stringView(v, scratch_)) return false;
    if (peek() != ':') return false;
    ++p_;
    return true;
  }

  bool stringAt(std::string_view& out, std::string& buf) {
    if (peek() != '"') return false;
    ++p_;
    return stringView(out, buf);
  }

  // The string whose opening quote was just read: a view of the input when it
  // needs no decoding, else decoded into buf.
  bool stringView(std::string_view& out, std::string& buf) {
    // The fast pass copies nothing. It ends at the closing quote, or at the first byte that needs
    // decodeRest.
    const unsigned char* start = p_;
    while (p_ < end_) {
      skipPlain();
      if (p_ == end_) break;
      const std::uint8_t k = kClass[*p_];
      // skipPlain can stop short of a special byte, so a plain byte here is normal and is stepped
      // over singly.
      if (k == kPlain) {
        ++p_;
      } else if (k == kQuote) {
        out = std::string_view(reinterpret_cast<const char*>(start), p_ - start);
        ++p_;
        return true;
      } else if (k == kHigh) {
        const std::size_t n = sequence(p_, end_);
        if (n == 0) break;
        p_ += n;
      } else {
        break;
      }
    }
    // Keeps what was passed so far and leaves the cursor on the byte that stopped the pass. A
    // control character or the end of the input also comes here, and decodeRest refuses it.
    buf.assign(reinterpret_cast<const char*>(start), p_ - start);
    if (!decodeRest(buf)) return false;
    out = buf;
    return true;
  }

  // Skips bytes while none of them is a quote, a backslash, a control
  // character or outside ASCII: mappings and most source text.
  void skipPlain() {
#if defined(__SSE2__)
    // 16 at a time; bytes from 0x80 up compare as negative, so below 0x20.
    while (end_ - p_ >= 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('"')),
                                                        _mm_cmpeq_epi8(c, _mm_set1_epi8('\\'))),
                                           _mm_cmplt_epi8(c, _mm_set1_epi8(0x20)));
      // Bit i of the mask stands for byte i, so the lowest set bit is the first special byte: a
      // mask of 8 moves the cursor by 3.
      if (const int m = _mm_movemask_epi8(special); m != 0) {
        p_ += std::countr_zero(static_cast<unsigned>(m));
        return;
      }
      p_ += 16;
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101, high = 0x8080808080808080;
    // Sets the high bit of a byte that is zero. A borrow can also mark a byte above a real zero,
    // but never a word that has none, so as a yes-or-no test for the word it is exact.
    auto zeroByte = [](std::uint64_t v) { return (v - ones) & ~v & high; };
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      // XOR turns the sought character into a zero byte. The subtraction marks bytes below 0x20,
      // and w itself marks those from 0x80 up.
      const std::uint64_t special =
          zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w) | w;
      // Leaves the cursor at the start of the word, not on the special byte; the callers step on
      // from there.
      if (special & high) return;
      p_ += 8;
    }
  }

  // Decodes the rest of a string into buf up to its closing quote.
  bool decodeRest(std::string& buf) {
    // run is the start of the bytes passed but not yet copied. flush must come before the cursor
    // leaves them, and run must be set anew after anything else is appended.
    const unsigned char* run = p_;
    auto flush = [&] { buf.append(reinterpret_cast<const char*>(run), p_ - run); };
    while (p_ < end_) {
      skipPlain();
      if (p_ == end_) break;
      const std::uint8_t k = kClass[*p_];
      if (k == kPlain) {
        ++p_;
        continue;
      }
      if (k == kHigh) {
        const std::size_t n = sequence(p_, end_);
        if (n > 0) {
          p_ += n;
          continue;
        }
        flush();
        buf += kReplacement;
        // Only one byte is passed, so each byte of a broken sequence gives its own replacement: E2
        // 82 before a quote becomes two.
        run = ++p_;
        continue;
      }
      flush();
      if (k == kQuote) {
        ++p_;
        return true;
      }
      // Control characters must be escaped in JSON, and a backslash as the last byte has nothing
      // to escape.
      if (k == kControl || p_ + 1 >= end_) return false;
      const unsigned char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          buf += static_cast<char>(e);
          break;
        case 'b':
          buf += '\b';
          break;
        case 'f':
          buf += '\f';
          break;
        case 'n':
          buf += '\n';
          break;
        case 'r':
          buf += '\r';
          break;
        case 't':
          buf += '\t';
          break;
        case 'u': {
          int u = hex4(p_, end_);
          if (u < 0) return false;
          p_ += 4;
          char32_t cp = static_cast<char32_t>(u);
          if (u >= 0xD800 && u <= 0xDFFF) {
            // Only a high surrogate followed by an escaped low one makes a pair;
            // anything else is U+FFFD and the next escape stands on its own.
            int low = end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' ? hex4(p_ + 2, end_) : -1;
            if (u < 0xDC00 && low >= 0xDC00 && low <= 0xDFFF) {
              // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
              cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                   (static_cast<char32_t>(low) - 0xDC00);
              p_ += 6;
            } else {
              cp = utf8::kReplacement;
            }
          }
          utf8::append(buf, cp);
          break;
        }
        default:
          return false;
      }
      run = p_;
    }
    // The input ended before the closing quote.
    return false;
  }

  // The next unread byte; a method that succeeds leaves it just behind what it read.
  const unsigned char* p_;
  const unsigned char* end_;
  // Containers open in readMap and list; skip adds its own on top.
  std::size_t depth_ = 0;
  std::string key_;
  // Shared by the values that are not kept in place; a view into it holds only until the next
  // string is decoded.
  std::string scratch_;
};

}  // namespace

// On false, raw and texts may be partly filled. On true, raw.mappings may point into json, which
// must stay alive until it has been decoded.
bool readRaw(std::string_view json, Texts& texts, RawMap& raw) {
  return Reader(json).readMap(texts, raw);
}

}  // namespace tvn::sourcemap
