#include "sourcemap/mappings.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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
    std::int64_t col = 0, src = 0, srcLine = 0, srcCol = 0, name = 0;
    std::size_t completed = 0;
    std::size_t count = 0;
    while (p_ < end_) {
      const unsigned char c = *p_;
      if (c == ',') {
        ++p_;
        continue;
      }
      if (c == ';') {
        if (completed == kMaxLines) return Status::kTooComplex;
        endLine();
        ++completed;
        col = 0;
        ++p_;
        continue;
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
      if (++count > kMaxSegments) return Status::kTooComplex;
      col += v[0];
      std::int64_t s = -1, sl = 0, sc = 0, nm = -1;
      if (n > 1) {
        s = src += v[1];
        sl = srcLine += v[2];
        sc = srcCol += v[3];
        if (n == 5) nm = name += v[4];
      }
      if constexpr (sizeof(Int) < sizeof(std::int64_t)) {
        if (!fits(col) || !fits(s) || !fits(sl) || !fits(sc) || !fits(nm)) return Status::kWide;
      }
      sorted_ = sorted_ && col >= last_;
      last_ = col;
      segs_.push_back({static_cast<Int>(col), static_cast<Int>(s), static_cast<Int>(sl),
                       static_cast<Int>(sc), static_cast<Int>(nm)});
    }
    endLine();
    return Status::kOk;
  }

 private:
  static bool fits(std::int64_t v) {
    return v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max();
  }

  // Segments written out of column order are sorted, equal columns keeping
  // their order.
  void endLine() {
    if (!sorted_) {
      std::stable_sort(
          segs_.begin() + m_.line_start_.back(), segs_.end(),
          [](const Packed<Int>& a, const Packed<Int>& b) { return a.gen_col < b.gen_col; });
    }
    m_.line_start_.push_back(static_cast<std::uint32_t>(segs_.size()));
    sorted_ = true;
    last_ = std::numeric_limits<std::int64_t>::min();
  }

  const unsigned char* p_;
  const unsigned char* end_;
  Mappings& m_;
  Segments& segs_;
  bool sorted_ = true;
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
  // Written without branches so that the compiler vectorises it.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t segments = !text.empty() && !separator(s[0]), lines = 1;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const unsigned prev = (s[i - 1] == ',') | (s[i - 1] == ';');
    const unsigned cur = (s[i] == ',') | (s[i] == ';');
    segments += prev & (cur ^ 1);
  }
  for (std::size_t i = 0; i < text.size(); ++i) lines += s[i] == ';';

  Mappings m;
  Status st = Decoder<std::int32_t>(text, m, m.narrow_).run(segments, lines);
  if (st == Status::kWide) {
    m = Mappings();
    st = Decoder<std::int64_t>(text, m, m.wide_).run(segments, lines);
  }
  if (st == Status::kInvalid) return Fail(InvalidMappings());
  if (st == Status::kTooComplex) return Fail(TooComplex());
  return m;
}

namespace {

template <class Int>
Segment unpack(const Packed<Int>& p) {
  return {p.gen_col, p.src, p.src_line, p.src_col, p.name};
}

template <class Int>
bool findIn(std::span<const Packed<Int>> line, std::int64_t col, Segment& out) {
  auto it = std::upper_bound(line.begin(), line.end(), col,
                             [](std::int64_t c, const Packed<Int>& p) { return c < p.gen_col; });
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
  out.reserve(line_start_[i + 1] - line_start_[i]);
  for (std::uint32_t k = line_start_[i]; k < line_start_[i + 1]; ++k)
    out.push_back(wide_.empty() ? unpack(narrow_[k]) : unpack(wide_[k]));
  return out;
}

bool Mappings::find(std::size_t line, std::int64_t col, Segment& out) const {
  const std::uint32_t from = line_start_[line], to = line_start_[line + 1];
  if (!wide_.empty())
    return findIn(std::span<const Packed<std::int64_t>>(wide_).subspan(from, to - from), col, out);
  return findIn(std::span<const Packed<std::int32_t>>(narrow_).subspan(from, to - from), col, out);
}

}  // namespace tvn::sourcemap
