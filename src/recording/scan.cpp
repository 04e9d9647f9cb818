#include "recording/scan.h"

#include <isa-l/igzip_lib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "recording/codes.h"

namespace tvn {
namespace {

constexpr std::int64_t kGzipRatio = 30;
constexpr std::int64_t kGzipFloor = 4194304;
// The scanner's read block. Large, so that igzip inflates straight into it
// and refills are rare; the padding behind it lets string runs be searched
// sixteen bytes at a time up to the end of what it holds.
constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kBufferPad = 16;
constexpr int kMaxDepth = 512;
constexpr std::size_t kNameKeep = 64;
constexpr std::size_t kNumberMax = 39;
constexpr double kMaxWhole = 9007199254740992.0;  // 2^53

// Where the scanner's bytes come from: read gives a count, 0 at the end of
// data, -1 on a failure of the source.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::ptrdiff_t read(char* buf, std::size_t n) = 0;
};

// Plain upload, copied through a gzip compressor as it is read.
class PlainSource final : public Source {
 public:
  PlainSource(ReplayInput& in, ReplayOutput& out) : in_(in), out_(out) {
    ok_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) ==
          Z_OK;
  }
  ~PlainSource() override { deflateEnd(&z_); }

  std::ptrdiff_t read(char* buf, std::size_t n) override {
    const std::ptrdiff_t got = in_.read(buf, n);
    if (got > 0) compress(buf, static_cast<std::size_t>(got), Z_NO_FLUSH);
    return got;
  }

  // Closes the compressor; false when it or the output failed.
  bool finish() {
    compress(nullptr, 0, Z_FINISH);
    return ok_;
  }

 private:
  void compress(const char* in, std::size_t n, int flush) {
    if (!ok_) return;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(chunk_.data());
      z_.avail_out = chunk_.size();
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) {
        ok_ = false;
        return;
      }
      const std::size_t made = chunk_.size() - z_.avail_out;
      if (made > 0 && !out_.write(std::string_view(chunk_.data(), made))) {
        ok_ = false;
        return;
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) return;
    }
  }

  ReplayInput& in_;
  ReplayOutput& out_;
  z_stream z_{};
  bool ok_ = false;
  std::array<char, 32768> chunk_;
};

// Gzip upload; concatenated members read as one stream. Inflated with
// igzip, several times faster than zlib on the same data; the header rule
// igzip does not check (reserved flag bits) is checked here.
class GzipSource final : public Source {
 public:
  explicit GzipSource(ReplayInput& in) : in_(in), z_(std::make_unique<inflate_state>()) {
    isal_inflate_init(z_.get());
    z_->crc_flag = ISAL_GZIP;
  }

  // Fills as much of buf as the upload gives: large output blocks let igzip
  // inflate in place instead of through its own window buffer. Output that
  // came before a failure is delivered first; the failure follows.
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    if (failed_) return -1;
    inflate_state& z = *z_;
    z.next_out = reinterpret_cast<std::uint8_t*>(buf);
    z.avail_out = static_cast<std::uint32_t>(n);
    while (z.avail_out > 0 && step()) {
    }
    const std::size_t made = n - z.avail_out;
    if (made > 0) return static_cast<std::ptrdiff_t>(made);
    return failed_ ? -1 : 0;
  }

 private:
  // One inflate step; false at the clean end of the upload or on a failure.
  bool step() {
    inflate_state& z = *z_;
    if (z.block_state == ISAL_BLOCK_FINISH) {
      if (z.avail_in == 0 && !inEnd_ && !more()) return fail();
      if (z.avail_in == 0) return false;
      // Another member follows; anything that is not one fails below.
      std::uint8_t* at = z.next_in;
      const std::uint32_t left = z.avail_in;
      isal_inflate_reset(&z);
      z.crc_flag = ISAL_GZIP;
      z.next_in = at;
      z.avail_in = left;
      memberStart_ = true;
    }
    if (memberStart_) {
      // The flag byte is the fourth of the header.
      while (z.avail_in < 4 && !inEnd_)
        if (!more()) return fail();
      if (z.avail_in >= 4 && (z.next_in[3] & 0xe0) != 0) return fail();
      memberStart_ = false;
    }
    if (z.avail_in == 0 && !inEnd_ && !more()) return fail();
    const std::uint32_t inBefore = z.avail_in;
    const std::uint32_t outBefore = z.avail_out;
    if (isal_inflate(&z) != ISAL_DECOMP_OK) return fail();
    // No progress with the input at its end: the data ended inside a member.
    if (z.block_state != ISAL_BLOCK_FINISH && z.avail_out == outBefore && z.avail_in == inBefore &&
        inEnd_)
      return fail();
    return true;
  }

  // Reads more of the upload behind what is left unread; false on a failure.
  bool more() {
    inflate_state& z = *z_;
    std::size_t left = z.avail_in;
    if (left > 0 && z.next_in != reinterpret_cast<std::uint8_t*>(packed_.data()))
      std::memmove(packed_.data(), z.next_in, left);
    const std::ptrdiff_t got = in_.read(packed_.data() + left, packed_.size() - left);
    if (got < 0) return false;
    if (got == 0) inEnd_ = true;
    z.next_in = reinterpret_cast<std::uint8_t*>(packed_.data());
    z.avail_in = static_cast<std::uint32_t>(left + static_cast<std::size_t>(got));
    return true;
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  ReplayInput& in_;
  std::unique_ptr<inflate_state> z_;  // large: kept off the stack
  bool failed_ = false;
  bool inEnd_ = false;
  bool memberStart_ = true;
  std::array<char, 65536> packed_;
};

// Bytes held in memory.
class MemoryInput final : public ReplayInput {
 public:
  explicit MemoryInput(std::string_view data) : data_(data) {}
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    n = std::min(n, data_.size());
    std::memcpy(buf, data_.data(), n);
    data_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view data_;
};

class StringOutput final : public ReplayOutput {
 public:
  explicit StringOutput(std::string& out) : out_(out) {}
  bool write(std::string_view bytes) override {
    out_.append(bytes);
    return true;
  }

 private:
  std::string& out_;
};

// Delivers at most `max` bytes of its source, then reports the end of data.
class LimitSource final : public Source {
 public:
  LimitSource(Source& inner, std::int64_t max) : inner_(inner), left_(max) {}
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    if (left_ <= 0) return 0;
    n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), left_));
    const std::ptrdiff_t got = inner_.read(buf, n);
    if (got > 0) {
      left_ -= got;
      delivered_ += got;
    }
    return got;
  }
  std::int64_t delivered() const { return delivered_; }

 private:
  Source& inner_;
  std::int64_t left_;
  std::int64_t delivered_ = 0;
};

constexpr int kEnd = -1;    // end of data
constexpr int kError = -2;  // the source failed

int byte(char c) { return static_cast<unsigned char>(c); }
bool isSpace(int c) { return c <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The bytes a number token may hold, by byte value.
constexpr std::array<bool, 256> kNumberBytes = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c : std::string_view(".eE+-")) t[c] = true;
  return t;
}();
bool isNumberByte(int c) { return c >= 0 && kNumberBytes[static_cast<unsigned char>(c)]; }
bool isHex(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The streaming scanner of the recording format.
class ReplayScanner {
 public:
  explicit ReplayScanner(Source& src)
      : src_(src), buf_(std::make_unique_for_overwrite<char[]>(kBufferSize + kBufferPad)) {}

  std::optional<Span> scan() {
    if (next() != '[') return std::nullopt;
    std::int64_t count = 0;
    bool snapshot = false;
    Span span;
    for (;;) {
      int c = next();
      if (c == ']') {
        if (count < 2 || !snapshot) return std::nullopt;
        // Only white space may follow, up to a clean end of data.
        if (next() != kEnd) return std::nullopt;
        return span;
      }
      if (count > 0) {
        if (c != ',') return std::nullopt;
        c = next();
      }
      if (c != '{') return std::nullopt;
      Event ev;
      if (!event(ev) || !ev.type || !ev.timestamp || *ev.timestamp <= 0) return std::nullopt;
      const std::int64_t t = *ev.timestamp;
      if (count == 0 || t < span.start) span.start = t;
      if (count == 0 || t > span.end) span.end = t;
      snapshot = snapshot || *ev.type == 2;
      ++count;
    }
  }

 private:
  // The first bytes of a member name, without allocating.
  struct Name {
    std::array<char, kNameKeep> bytes;
    std::size_t len = 0;
    void add(std::string_view more) {
      const std::size_t k = std::min(more.size(), kNameKeep - len);
      std::memcpy(bytes.data() + len, more.data(), k);
      len += k;
    }
    std::string_view view() const { return {bytes.data(), len}; }
  };

  struct Event {
    std::optional<std::int64_t> type;
    std::optional<std::int64_t> timestamp;
  };

  [[gnu::always_inline]] int get() {
    if (p_ < e_) return byte(*p_++);
    return refill();
  }

  int refill() {
    if (state_ != 0) return state_;
    const std::ptrdiff_t n = src_.read(buf_.get(), kBufferSize);
    if (n <= 0) {
      state_ = n == 0 ? kEnd : kError;
      return state_;
    }
    p_ = buf_.get() + 1;
    e_ = buf_.get() + n;
    return static_cast<unsigned char>(buf_[0]);
  }

  void unget() { --p_; }

  // The next byte that is not white space.
  [[gnu::always_inline]] int next() {
    // Recordings rarely hold white space between tokens.
    if (p_ < e_ && byte(*p_) > ' ') return byte(*p_++);
    int c = get();
    while (isSpace(c)) c = get();
    return c;
  }

  enum Member { kOther, kType, kTimestamp };
  static Member member(std::string_view name) {
    return name == "type" ? kType : name == "timestamp" ? kTimestamp : kOther;
  }

  // After the opening quote of a member name: which member it names.
  std::optional<Member> memberName() {
    // Most names lie whole in the buffer without escapes: read in place.
    const char* run = plainRun(p_, e_);
    if (run < e_ && *run == '"') {
      const std::string_view name(p_, static_cast<std::size_t>(run - p_));
      p_ = run + 1;
      return member(name);
    }
    Name name;
    if (!str(&name)) return std::nullopt;
    return member(name.view());
  }

  // After the "{" of an event.
  bool event(Event& ev) {
    int c = next();
    if (c == '}') return true;
    if (c != '"') return false;
    for (;;) {
      const auto which = memberName();
      if (!which) return false;
      if (next() != ':') return false;
      c = next();
      if (*which != kOther) {
        auto v = wholeNumber(c);
        if (!v) return false;
        (*which == kType ? ev.type : ev.timestamp) = *v;
      } else if (!skip(c, 1)) {
        return false;
      }
      c = next();
      if (c == '}') return true;
      if (c != ',' || next() != '"') return false;
    }
  }

  // The first of eight bytes that needs attention in a string (a quote,
  // backslash or control byte), or 8 when none does.
  [[gnu::always_inline]] static int firstSpecial(const char* at) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    // A byte of v that is zero, after the xor, sets its high bit here; only
    // bytes after the first such byte can be set falsely.
    const auto zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t hit =
        zero(v ^ (ones * '"')) | zero(v ^ (ones * '\\')) | ((v - ones * 0x20) & ~v & highs);
    return hit == 0 ? 8 : std::countr_zero(hit) / 8;
  }

  // The end of the run of string bytes that need no attention from `at`, a
  // block at a time: string contents are most of a recording. `end` lies in
  // the read buffer, whose padding makes a whole block readable behind it.
  // Names and short texts end within the first eight bytes, read as one
  // word; longer texts go on sixteen bytes at a time (SSE2, which every
  // x86-64 processor has).
  [[gnu::always_inline]] static const char* plainRun(const char* at, const char* end) {
    if (at >= end) return end;
    const int first = firstSpecial(at);
    if (first < 8) return std::min(at + first, end);
    at += 8;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1f);
    for (; at < end; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));  // v <= 0x1f
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (mask != 0) return std::min(at + std::countr_zero(mask), end);
    }
#else
    for (; at < end; at += 8) {
      const int k = firstSpecial(at);
      if (k < 8) return std::min(at + k, end);
    }
#endif
    return end;
  }

  // The end of the run of ASCII digits from `at`, eight bytes at a time.
  static const char* digitRun(const char* at, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0ULL;
    constexpr std::uint64_t lowNibbles = 0x0F0F0F0F0F0F0F0FULL;
    if constexpr (std::endian::native == std::endian::little) {
      while (end - at >= 8) {
        std::uint64_t v;
        std::memcpy(&v, at, 8);
        // A digit has the high nibble 3 and a low nibble that stays one when
        // 6 is added; a byte of bad is non-zero exactly for a non-digit.
        const std::uint64_t bad =
            ((v & highNibbles) ^ (ones * 0x30)) | (((v & lowNibbles) + ones * 0x06) & highNibbles);
        if (bad != 0) {
          const std::uint64_t marks = (((bad & (ones * 0x7f)) + ones * 0x7f) | bad) & (ones * 0x80);
          return at + std::countr_zero(marks) / 8;
        }
        at += 8;
      }
    }
    while (at < end && isDigit(byte(*at))) ++at;
    return at;
  }

  // The value of eight ASCII digits, the first the most significant.
  static std::int64_t eightDigits(const char* at) {
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    v -= 0x3030303030303030ULL;
    v = v * 10 + (v >> 8);  // pairs of digits in every other byte
    v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    return static_cast<std::int64_t>(v);
  }

  // After the opening quote. Keeps the first bytes in *out when given; an
  // escape counts as the one character after its backslash.
  bool str(Name* out) {
    for (;;) {
      const char* run = plainRun(p_, e_);
      if (out != nullptr) out->add(std::string_view(p_, static_cast<std::size_t>(run - p_)));
      p_ = run;
      int c = get();
      if (c < 0 || c < 0x20) return false;
      if (c == '"') return true;
      if (c == '\\') {
        c = get();
        switch (c) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            break;
          case 'u':
            for (int i = 0; i < 4; ++i)
              if (!isHex(get())) return false;
            break;
          default:
            return false;
        }
      }
      if (out != nullptr) {
        const char one = static_cast<char>(c);
        out->add(std::string_view(&one, 1));
      }
    }
  }

  // A number token starting with c: at most 39 bytes, kept in token when
  // given; the byte after it is left for the next read.
  bool number(int c, char* token, std::size_t& len) {
    if (c != '-' && !isDigit(c)) return false;
    len = 0;
    if (token != nullptr) token[len] = static_cast<char>(c);
    ++len;
    for (;;) {
      // The bytes already buffered first, without a refill check each.
      const char* at = p_;
      const char* stop = p_ + std::min(static_cast<std::size_t>(e_ - p_), (kNumberMax - len) + 1);
      while (at < stop && kNumberBytes[byte(*at)]) ++at;
      const auto k = static_cast<std::size_t>(at - p_);
      if (len + k > kNumberMax) return false;
      if (token != nullptr) std::memcpy(token + len, p_, k);
      len += k;
      p_ = at;
      if (at < e_) return true;  // the byte after the token stays for the next read
      c = get();
      if (isNumberByte(c)) {
        if (len == kNumberMax) return false;
        if (token != nullptr) token[len] = static_cast<char>(c);
        ++len;
        continue;
      }
      if (c < 0) return false;
      unget();
      return true;
    }
  }

  // A number member of an event: a whole number of at most 2^53 in size.
  std::optional<std::int64_t> wholeNumber(int c) {
    std::array<char, kNumberMax> token;
    std::size_t len = 0;
    if (!number(c, token.data(), len)) return std::nullopt;
    // Up to 15 digits a whole number is exact as a double: no float parsing.
    const std::size_t sign = token[0] == '-' ? 1 : 0;
    if (len > sign && len - sign <= 15) {
      const char* at = token.data() + sign;
      const char* end = token.data() + len;
      if (digitRun(at, end) == end) {
        std::int64_t whole = 0;
        if constexpr (std::endian::native == std::endian::little)
          for (; end - at >= 8; at += 8) whole = whole * 100000000 + eightDigits(at);
        while (at < end) whole = whole * 10 + (*at++ - '0');
        return sign ? -whole : whole;
      }
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + len, v);
    if (ec != std::errc() || end != token.data() + len) return std::nullopt;
    if (v != std::trunc(v) || std::fabs(v) > kMaxWhole) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }

  bool literal(std::string_view rest) {
    for (char want : rest)
      if (get() != static_cast<unsigned char>(want)) return false;
    return true;
  }

  // Any value starting with c, at the given depth. Containers are walked
  // without recursion: the open ones are a stack of flags (true: an object),
  // each written when its container opens, so none needs clearing first.
  // Skipped values are most of a recording: the read position is kept in
  // locals here, and only a token that reaches the end of the buffer goes
  // through the general readers.
  bool skip(int c, int depth) {
    std::array<bool, kMaxDepth + 1> objects;
    int open = 0;
    const char* p = p_;
    const char* e = e_;
    // The general readers work on p_ and may refill the buffer.
    const auto slow = [&] [[gnu::always_inline]] (auto read) {
      p_ = p;
      const auto got = read();
      p = p_;
      e = e_;
      return got;
    };
    const auto nextByte = [&] [[gnu::always_inline]] () -> int {
      if (p < e && byte(*p) > ' ') return byte(*p++);
      return slow([&] { return next(); });
    };
    // After an opening quote.
    const auto string = [&] [[gnu::always_inline]] () -> bool {
      const char* run = plainRun(p, e);
      if (run < e && *run == '"') {
        p = run + 1;
        return true;
      }
      p = run;
      return slow([&] { return str(nullptr); });
    };
    // After its first byte c.
    const auto numberToken = [&] [[gnu::always_inline]] (int first) -> bool {
      if (first != '-' && !isDigit(first)) return false;
      const char* stop = p + std::min<std::ptrdiff_t>(e - p, kNumberMax);
      const char* at = p;
      while (at < stop && kNumberBytes[byte(*at)]) ++at;
      if (at < stop) {  // ended inside the buffer, at most 39 bytes long
        p = at;
        return true;
      }
      if (at - p == static_cast<std::ptrdiff_t>(kNumberMax)) return false;  // 40 or more
      std::size_t len = 0;
      return slow([&] { return number(first, nullptr, len); });
    };
    for (;;) {
      // c starts a value at depth + open.
      if (depth + open > kMaxDepth) return slow([] { return false; });
      switch (c) {
        case '"':
          if (!string()) return false;
          break;
        case '{':
          c = nextByte();
          if (c == '}') break;
          if (c != '"' || !string() || nextByte() != ':') return false;
          objects[open] = true;
          ++open;
          c = nextByte();
          continue;
        case '[':
          c = nextByte();
          if (c == ']') break;
          objects[open] = false;
          ++open;
          continue;
        case 't':
          if (!slow([&] { return literal("rue"); })) return false;
          break;
        case 'f':
          if (!slow([&] { return literal("alse"); })) return false;
          break;
        case 'n':
          if (!slow([&] { return literal("ull"); })) return false;
          break;
        default:
          if (!numberToken(c)) return false;
      }
      // A value ended: close containers until one goes on with another element.
      for (;;) {
        if (open == 0) {
          p_ = p;
          return true;
        }
        const bool object = objects[open - 1];
        c = nextByte();
        if (c == ',') {
          c = nextByte();
          if (object) {
            if (c != '"' || !string() || nextByte() != ':') return false;
            c = nextByte();
          }
          break;
        }
        if (c != (object ? '}' : ']')) return false;
        --open;
      }
    }
  }

  Source& src_;
  std::unique_ptr<char[]> buf_;  // kBufferSize and the padding, zeroed
  const char* p_ = nullptr;      // the next unread byte of buf_
  const char* e_ = nullptr;      // the end of what buf_ holds
  int state_ = 0;
};

}  // namespace

bool isGzipReplay(std::string_view head) {
  return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1f &&
         static_cast<unsigned char>(head[1]) == 0x8b;
}

Result<ReplaySpan> scanReplay(ReplayInput& in, std::uint64_t size, std::string_view head,
                              ReplayOutput& plain, std::int64_t limit) {
  if (isGzipReplay(head)) {
    // The content may be thirty times the packed size, never less than
    // 4 MiB: highly compressed uploads stop early.
    const auto packed = static_cast<std::int64_t>(size);
    const std::int64_t effective = std::min(limit, std::max(kGzipRatio * packed, kGzipFloor));
    GzipSource gz(in);
    LimitSource limited(gz, effective + 1);
    const auto span = ReplayScanner(limited).scan();
    if (limited.delivered() > effective) return Fail(recording::tooLarge);
    if (!span) return Fail(recording::invalid);
    return ReplaySpan{span->start, span->end, true};
  }
  PlainSource source(in, plain);
  LimitSource limited(source, limit + 1);
  const auto span = ReplayScanner(limited).scan();
  if (limited.delivered() > limit) return Fail(recording::tooLarge);
  if (!span) return Fail(recording::invalid);
  if (!source.finish()) return Fail(recording::invalid);
  return ReplaySpan{span->start, span->end, false};
}

Result<ReplayData> checkReplay(std::string upload, std::int64_t limit) {
  MemoryInput in(upload);
  std::string compressed;
  compressed.reserve(upload.size() / 4 + 64);
  StringOutput out(compressed);
  const ReplaySpan span = TRY(scanReplay(in, upload.size(), upload, out, limit));
  return ReplayData{span.gzip ? std::move(upload) : std::move(compressed), span.start, span.end};
}

std::optional<ScanSlots::Slot> ScanSlots::tryAcquire() {
  int free = free_.load(std::memory_order_relaxed);
  while (free > 0) {
    if (free_.compare_exchange_weak(free, free - 1, std::memory_order_acquire,
                                    std::memory_order_relaxed))
      return Slot(this);
  }
  return std::nullopt;
}

Result<ReplayData> checkReplay(ScanSlots& slots, std::string upload, std::int64_t limit) {
  auto slot = slots.tryAcquire();
  if (!slot) return Fail(recording::busy);
  return checkReplay(std::move(upload), limit);
}

Result<ReplaySpan> scanReplay(ScanSlots& slots, ReplayInput& in, std::uint64_t size,
                              std::string_view head, ReplayOutput& plain, std::int64_t limit) {
  auto slot = slots.tryAcquire();
  if (!slot) return Fail(recording::busy);
  return scanReplay(in, size, head, plain, limit);
}

}  // namespace tvn
