#include "sourcemap/mappings.h"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "sourcemap/errors.h"

namespace tvn::sourcemap {
namespace {

constexpr int kMaxDigits = 7;

constexpr std::array<std::int8_t, 256> base64() {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kBase64 = base64();

bool separator(unsigned char c) { return c == ',' || c == ';'; }

// One Base64 VLQ value at p: 5 bits per digit, least significant first, bit 5
// continues, bit 0 of the whole is the sign.
bool vlqSlow(const unsigned char*& p, const unsigned char* end, std::int64_t& out) {
  std::uint64_t n = 0;
  unsigned shift = 0;
  for (int i = 0; i < kMaxDigits; ++i) {
    if (p == end) return false;
    const int d = kBase64[*p++];
    if (d < 0) return false;
    n |= static_cast<std::uint64_t>(d & 31) << shift;
    if ((d & 32) == 0) {
      const auto magnitude = static_cast<std::int64_t>(n >> 1);
      out = (n & 1) ? -magnitude : magnitude;
      return true;
    }
    shift += 5;
  }
  return false;
}

// Values of one or two digits, nearly all of them, are read without a branch
// on their length: which of the two a value has is as good as random, and a
// mispredicted branch per value would cost more than the decoding itself.
inline bool vlq(const unsigned char*& p, const unsigned char* end, std::int64_t& out) {
  if (end - p < 2) return vlqSlow(p, end, out);
  const int d0 = kBase64[p[0]];
  const int d1 = kBase64[p[1]];
  const int more = (d0 >> 5) & 1;  // 0 or 1; garbage when d0 < 0, refused below
  if (d0 < 0 || (more && (d1 < 0 || (d1 & 32)))) return vlqSlow(p, end, out);
  const std::uint64_t n =
      static_cast<std::uint64_t>(d0 & 31) | (static_cast<std::uint64_t>(d1 & 31 & -more) << 5);
  p += 1 + more;
  const auto magnitude = static_cast<std::int64_t>(n >> 1);
  const std::int64_t sign = -static_cast<std::int64_t>(n & 1);  // 0 or -1
  out = (magnitude ^ sign) - sign;
  return true;
}

constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kBig = 2 * kHugePage;

enum class Status { kOk, kInvalid, kTooComplex, kWide };

// The running values of a segment list; each segment adds to them.
struct Running {
  std::int64_t col = 0, src = 0, src_line = 0, src_col = 0, name = 0;
};

#if defined(__SSE2__)
// 64 bytes of mappings classified at once, so that a segment's values are
// found with bit operations instead of a branch per digit: `sep` marks "," and
// ";", `last` the digits that end a value, `odd` what the window leaves to the
// digit-by-digit reader (bytes outside Base64 and the separators, values of
// more than four digits). `pairs[i]` holds digits i and i + 1 as ten bits,
// so that any value of up to four digits is two reads away.
struct Window {
  const unsigned char* base = nullptr;
  std::uint64_t sep = 0, last = 0, odd = 0;
  alignas(16) unsigned char digits[80] = {};  // the low five bits of each digit
  alignas(16) std::uint16_t pairs[72] = {};

  void load(const unsigned char* p, const unsigned char* end) {
    base = p;
    alignas(16) unsigned char copy[64];
    const unsigned char* in = p;
    if (end - p < 64) {  // the tail, padded with bytes that are refused
      std::memset(copy, 0, sizeof copy);
      std::memcpy(copy, p, static_cast<std::size_t>(end - p));
      in = copy;
    }
    std::uint64_t bad = 0;
    sep = last = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
      auto in_range = [&](char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(hi + 1))));
      };
      const __m128i upper = in_range('A', 'Z');
      const __m128i lower = in_range('a', 'z');
      const __m128i digit = in_range('0', '9');
      const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
      const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
      const __m128i ends = _mm_or_si128(upper, in_range('a', 'f'));  // values 0..31
      const __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(',')),
                                             _mm_cmpeq_epi8(c, _mm_set1_epi8(';')));
      // The Base64 value of each digit; only its low five bits are kept.
      __m128i v = _mm_and_si128(upper, _mm_sub_epi8(c, _mm_set1_epi8('A')));
      v = _mm_or_si128(v, _mm_and_si128(lower, _mm_sub_epi8(c, _mm_set1_epi8('a' - 26))));
      v = _mm_or_si128(v, _mm_and_si128(digit, _mm_add_epi8(c, _mm_set1_epi8(52 - '0'))));
      v = _mm_or_si128(v, _mm_and_si128(plus, _mm_set1_epi8(62)));
      v = _mm_or_si128(v, _mm_and_si128(slash, _mm_set1_epi8(63)));
      _mm_store_si128(reinterpret_cast<__m128i*>(digits + 16 * i),
                      _mm_and_si128(v, _mm_set1_epi8(31)));
      const __m128i valid =
          _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(_mm_or_si128(digit, plus), slash));
      const auto shift = 16 * i;
      sep |= static_cast<std::uint64_t>(_mm_movemask_epi8(separator)) << shift;
      last |= static_cast<std::uint64_t>(_mm_movemask_epi8(ends)) << shift;
      bad |= static_cast<std::uint64_t>(0xFFFF & ~_mm_movemask_epi8(_mm_or_si128(valid, separator)))
             << shift;
    }
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
      const __m128i lo =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(digits + i)), zero);
      const __m128i hi = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(digits + i + 1)), zero);
      _mm_store_si128(reinterpret_cast<__m128i*>(pairs + i),
                      _mm_or_si128(lo, _mm_slli_epi16(hi, 5)));
    }
    // Four digits in a row that all go on belong to a value of five or more.
    const std::uint64_t goes_on = ~(last | sep | bad);
    odd = bad | (goes_on & (goes_on >> 1) & (goes_on >> 2) & (goes_on >> 3));
  }

  // The value of the n digits at i, n <= 4; digits past n are masked off.
  std::int64_t value(std::uint64_t i, std::uint64_t n) const {
    const std::uint32_t w = (pairs[i] | (std::uint32_t{pairs[i + 2]} << 10)) & kMask[n];
    const auto magnitude = static_cast<std::int64_t>(w >> 1);
    const std::int64_t sign = -static_cast<std::int64_t>(w & 1);
    return (magnitude ^ sign) - sign;
  }

  static constexpr auto kMask = [] {
    std::array<std::uint32_t, 72> t{};
    for (std::size_t n = 0; n < t.size(); ++n)
      t[n] = n >= 4 ? 0xFFFFF : (std::uint32_t{1} << (5 * n)) - 1;
    return t;
  }();
};
#endif

// One bit per byte of w that equals c.
inline unsigned byteMask(std::uint64_t w, unsigned char c) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
  const std::uint64_t x = w ^ (ones * c);
  // High bit of each byte that is zero (exact: no borrow from lower bytes).
  const std::uint64_t zero = ~(((x & ~high) + ~high) | x | ~high);
  return static_cast<unsigned>(((zero & high) * 0x0002040810204081ULL) >> 56);
}

// Bits set in v, without relying on a popcount instruction.
inline std::size_t bits(std::uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555ULL;
  v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<std::size_t>((v * 0x0101010101010101ULL) >> 56);
}

// Segments (runs between separators) and lines of a mappings text, 64 bytes
// at a time.
void count(std::string_view text, std::size_t& segments, std::size_t& lines) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  std::uint64_t before = 1;  // whether the byte before the block is a separator
  while (p < end) {
    unsigned char copy[64];
    const unsigned char* in = p;
    if (end - p < 64) {  // the tail, padded with separators
      std::memset(copy, ',', sizeof copy);
      std::memcpy(copy, p, static_cast<std::size_t>(end - p));
      in = copy;
    }
    std::uint64_t sep = 0, semi = 0;
    for (int i = 0; i < 64; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, in + i, 8);
      semi |= std::uint64_t{byteMask(w, ';')} << i;
      sep |= std::uint64_t{byteMask(w, ',')} << i;
    }
    sep |= semi;
    segments += bits(~sep & ((sep << 1) | before));
    lines += bits(semi);
    before = sep >> 63;
    p += 64;
  }
}

}  // namespace

template <class Int>
class Decoder {
 public:
  using Segments = std::vector<Packed<Int>, BigAllocator<Packed<Int>>>;

  Decoder(std::string_view text, Mappings& m, Segments& segs)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(p_ + text.size()),
        m_(m),
        segs_(segs) {}

  Status run(std::size_t segments, std::size_t lines) {
    segs_.reserve(std::min(segments, kMaxSegments));
    m_.line_start_.reserve(std::min(lines, kMaxLines + 1) + 1);
    m_.line_start_.push_back(0);
    Running r;
#if defined(__SSE2__)
    Status st = fast(r);
#else
    Status st = Status::kOk;
    while (st == Status::kOk && p_ < end_) st = step(r);
#endif
    if (st != Status::kOk) return st;
    endLine();
    return Status::kOk;
  }

 private:
  // Below 2^32 exactly when v fits 32 bits.
  static std::uint64_t bias(std::int64_t v) {
    return static_cast<std::uint64_t>(v) + (std::uint64_t{1} << 31);
  }

  Status lineBreak(Running& r) {
    if (completed_ == kMaxLines) return Status::kTooComplex;
    endLine();
    ++completed_;
    r.col = 0;
    return Status::kOk;
  }

  Status add(std::int64_t col, std::int64_t s, std::int64_t sl, std::int64_t sc, std::int64_t nm) {
    if (++count_ > kMaxSegments) return Status::kTooComplex;
    if constexpr (sizeof(Int) < sizeof(std::int64_t)) {
      if (((bias(col) | bias(s) | bias(sl) | bias(sc) | bias(nm)) >> 32) != 0) return Status::kWide;
    }
    unsorted_ |= col < last_;
    last_ = col;
    segs_.push_back({static_cast<Int>(col), static_cast<Int>(s), static_cast<Int>(sl),
                     static_cast<Int>(sc), static_cast<Int>(nm)});
    return Status::kOk;
  }

  // One separator or one segment at p_, digit by digit: the way for what the
  // window does not take (long segments, the end, anything malformed).
  Status step(Running& r) {
    const unsigned char c = *p_;
    if (c == ',') {
      ++p_;
      return Status::kOk;
    }
    if (c == ';') {
      ++p_;
      return lineBreak(r);
    }
    std::int64_t v[5];
    int n = 0;
    for (;;) {
      std::int64_t value;
      if (!vlq(p_, end_, value)) return Status::kInvalid;
      if (n < 5) v[n] = value;
      ++n;
      if (p_ == end_ || separator(*p_)) break;
    }
    if (n != 1 && n != 4 && n != 5) return Status::kInvalid;
    r.col += v[0];
    std::int64_t s = -1, sl = 0, sc = 0, nm = -1;
    if (n > 1) {
      s = r.src += v[1];
      sl = r.src_line += v[2];
      sc = r.src_col += v[3];
      if (n == 5) nm = r.name += v[4];
    }
    return add(r.col, s, sl, sc, nm);
  }

#if defined(__SSE2__)
  // Segments whose separator lies in the window are read without a branch on
  // their number of fields or digits: which one a segment has is as good as
  // random, and a mispredicted branch costs more than decoding the segment.
  Status fast(Running& r) {
    Window w;
    w.load(p_, end_);
    while (p_ < end_) {
      const auto o = static_cast<std::size_t>(p_ - w.base);
      const std::uint64_t rest = o < 64 ? w.sep >> o : 0;
      if (rest == 0) {
        if (o != 0) {
          w.load(p_, end_);
          continue;
        }
        if (Status st = step(r); st != Status::kOk) return st;
        continue;
      }
      const auto len = static_cast<std::size_t>(std::countr_zero(rest));
      if (len > 0) {
        // Up to five values, their ends found bit by bit; past the last field
        // a value is read as the separator's one digit or as no digits: 0.
        const std::uint64_t stop = std::uint64_t{1} << len;
        const std::uint64_t ends = (w.last >> o) & (stop - 1);
        std::int64_t v[5];
        std::uint64_t e[6] = {ends};  // e[i]: the ends after the first i values
        std::uint64_t from = 0;
        for (int i = 0; i < 5; ++i) {
          const auto at = static_cast<std::uint64_t>(std::countr_zero(e[i] | stop));
          e[i + 1] = e[i] & (e[i] - 1);
          v[i] = w.value(o + from, at + 1 - from);
          from = at + 1;
        }
        // Anything outside the alphabet, a last value that goes on, values of
        // more than four digits, or other than 1, 4 or 5 fields: read digit by
        // digit, which takes long values and refuses the rest where they stand.
        const bool fields = e[1] == 0 || (e[3] != 0 && e[5] == 0);
        if (((w.odd >> o) & (stop - 1)) != 0 || ((ends >> (len - 1)) & 1) == 0 || !fields) {
          if (Status st = step(r); st != Status::kOk) return st;
          continue;
        }
        // Fields a segment lacks were read as 0, so adding them changes nothing.
        r.col += v[0];
        r.src += v[1];
        r.src_line += v[2];
        r.src_col += v[3];
        r.name += v[4];
        // A segment of one field has no source: -1 (all bits set), line and
        // column 0; one without a name has -1 there.
        const std::int64_t source = -static_cast<std::int64_t>(e[1] != 0);
        const std::int64_t no_name = -static_cast<std::int64_t>(e[4] == 0);
        if (Status st = add(r.col, r.src | ~source, r.src_line & source, r.src_col & source,
                            r.name | no_name);
            st != Status::kOk)
          return st;
        p_ += len;
      }
      // The separator after the segment.
      if (*p_++ == ';') {
        if (Status st = lineBreak(r); st != Status::kOk) return st;
      }
    }
    return Status::kOk;
  }
#endif

  // Segments written out of column order are sorted, equal columns keeping
  // their order.
  void endLine() {
    if (unsorted_) {
      std::stable_sort(
          segs_.begin() + m_.line_start_.back(), segs_.end(),
          [](const Packed<Int>& a, const Packed<Int>& b) { return a.gen_col < b.gen_col; });
    }
    m_.line_start_.push_back(static_cast<std::uint32_t>(segs_.size()));
    unsorted_ = false;
    last_ = std::numeric_limits<std::int64_t>::min();
  }

  const unsigned char* p_;
  const unsigned char* end_;
  Mappings& m_;
  Segments& segs_;
  std::size_t completed_ = 0;
  std::size_t count_ = 0;
  bool unsorted_ = false;
  std::int64_t last_ = std::numeric_limits<std::int64_t>::min();
};

void* bigAllocate(std::size_t bytes) {
  if (bytes < kBig) return ::operator new(bytes);
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(p, rounded, MADV_HUGEPAGE);  // only advice: without it the pages are small
#endif
  return p;
}

void bigFree(void* p, std::size_t bytes) {
  if (bytes < kBig)
    ::operator delete(p);
  else
    std::free(p);
}

Result<Mappings> decodeMappings(std::string_view text) {
  // Count first so that segments and lines are allocated once, at their size.
  std::size_t segments = 0, lines = 1;
  count(text, segments, lines);

  Mappings m;
  Status st = Decoder<std::int32_t>(text, m, m.narrow_).run(segments, lines);
  if (st == Status::kWide) {
    m = Mappings();
    st = Decoder<std::int64_t>(text, m, m.wide_).run(segments, lines);
  }
  if (st == Status::kInvalid) return Fail(InvalidMappings());
  if (st == Status::kTooComplex) return Fail(TooComplex());
  m.starts_ = m.line_start_;
  m.narrowView_ = std::span<const Packed<std::int32_t>>(m.narrow_);
  m.wideView_ = std::span<const Packed<std::int64_t>>(m.wide_);
  return m;
}

Mappings Mappings::borrowed(std::span<const std::uint32_t> starts,
                            std::span<const Packed<std::int32_t>> narrow,
                            std::span<const Packed<std::int64_t>> wide) {
  Mappings m;
  m.starts_ = starts;
  m.narrowView_ = narrow;
  m.wideView_ = wide;
  return m;
}

namespace {

template <class Int>
Segment unpack(const Packed<Int>& p) {
  return {p.gen_col, p.src, p.src_line, p.src_col, p.name};
}

template <class Int>
bool findIn(std::span<const Packed<Int>> line, std::int64_t col, Segment& out) {
  // The first segment past the column, found by halving without a branch on
  // the comparisons, which go either way at random.
  const Packed<Int>* base = line.data();
  std::size_t n = line.size();
  if (n == 0) return false;
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half].gen_col <= col ? base + half : base;
    n -= half;
  }
  auto it = line.begin() + (base - line.data()) + (base->gen_col <= col);
  while (it != line.begin()) {
    --it;
    if (it->src >= 0) {
      out = unpack(*it);
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<Segment> Mappings::line(std::size_t i) const {
  std::vector<Segment> out;
  out.reserve(starts_[i + 1] - starts_[i]);
  for (std::uint32_t k = starts_[i]; k < starts_[i + 1]; ++k)
    out.push_back(wideView_.empty() ? unpack(narrowView_[k]) : unpack(wideView_[k]));
  return out;
}

bool Mappings::find(std::size_t line, std::int64_t col, Segment& out) const {
  const std::uint32_t from = starts_[line], to = starts_[line + 1];
  if (!wideView_.empty()) return findIn(wideView_.subspan(from, to - from), col, out);
  return findIn(narrowView_.subspan(from, to - from), col, out);
}

}  // namespace tvn::sourcemap
