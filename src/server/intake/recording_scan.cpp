/*
 * Checks an uploaded recording in one streaming pass and yields its gzip bytes with the earliest
 * and latest event time. checkReplay picks a source by the first two bytes: GzipSource unpacks,
 * while PlainSource passes the bytes through and compresses them on the side. LimitSource wraps
 * either one, and ReplayScanner pulls blocks from it and parses them without building a tree. A
 * scan succeeds only at the end of data, so by then the source has been read in full, which the
 * compressed copy depends on. The sources keep pointers into the upload, so the string must stay
 * in place until the scan is over.
 */
#include "server/intake/recording_scan.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "server/intake/codes.h"

namespace tvn {
namespace {

constexpr std::int64_t kGzipRatio = 30;
constexpr std::int64_t kGzipFloor = 4194304;
constexpr std::size_t kBufferSize = 32768;
constexpr int kMaxDepth = 512;
// Longer than both names that event() compares, so a name cut at this length cannot pass for
// "type" or "timestamp".
constexpr std::size_t kNameKeep = 64;
constexpr std::size_t kNumberMax = 39;
constexpr double kMaxWhole = 9007199254740992.0;  // 2^53

const apierr::Error& tooLarge() { return errs::replayTooLarge; }
const apierr::Error& invalid() { return errs::replayInvalid; }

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
  explicit PlainSource(std::string_view data) : data_(data) {
    // The added 16 asks zlib for a gzip header and trailer. A failed init only leaves ok_ false:
    // reading goes on, and finish() reports it.
    ok_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) ==
          Z_OK;
    out_.reserve(data.size() / 4 + 64);
  }
  ~PlainSource() override { deflateEnd(&z_); }

  std::ptrdiff_t read(char* buf, std::size_t n) override {
    n = std::min(n, data_.size() - pos_);
    if (n == 0) return 0;
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    compress(buf, n, Z_NO_FLUSH);
    return static_cast<std::ptrdiff_t>(n);
  }

  // The compressed upload, or nothing when the compressor failed.
  std::optional<std::string> finish() {
    // Writes out what deflate still holds and the trailer. Call it once, after read() has returned
    // 0, because the result is moved out.
    compress(nullptr, 0, Z_FINISH);
    if (!ok_) return std::nullopt;
    return std::move(out_);
  }

 private:
  void compress(const char* in, std::size_t n, int flush) {
    if (!ok_) return;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = static_cast<uInt>(n);
    // A full chunk means more output may be waiting, so the loop goes on while avail_out is 0;
    // with Z_FINISH only Z_STREAM_END ends it. Z_BUF_ERROR just means that nothing was left to do,
    // so it is not a failure here.
    for (;;) {
      std::array<char, 16384> chunk;
      z_.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z_.avail_out = chunk.size();
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) {
        ok_ = false;
        return;
      }
      out_.append(chunk.data(), chunk.size() - z_.avail_out);
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) return;
    }
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  z_stream z_{};
  bool ok_ = false;
  std::string out_;
};

// Gzip upload; concatenated members read as one stream.
class GzipSource final : public Source {
 public:
  explicit GzipSource(std::string_view data) {
    ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
  }
  ~GzipSource() override { inflateEnd(&z_); }

  std::ptrdiff_t read(char* buf, std::size_t n) override {
    if (!ok_) return -1;
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(n);
    // Goes on until at least one byte is out: inflate may consume just a header or an empty
    // member, and returning 0 for that would tell the scanner that the data has ended.
    while (z_.avail_out == n) {
      if (ended_) {
        if (z_.avail_in == 0) return 0;
        // Another member follows; anything that is not one fails below.
        if (inflateReset(&z_) != Z_OK) return fail();
        ended_ = false;
      }
      // Z_BUF_ERROR here means the data ended inside a member.
      const int rc = inflate(&z_, Z_NO_FLUSH);
      // zlib reports the end of a member only after its checksum and length have matched, so
      // damaged content ends in fail().
      if (rc == Z_STREAM_END)
        ended_ = true;
      else if (rc != Z_OK)
        return fail();
    }
    return static_cast<std::ptrdiff_t>(n - z_.avail_out);
  }

 private:
  std::ptrdiff_t fail() {
    ok_ = false;
    return -1;
  }

  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
};

// Delivers at most `max` bytes of its source, then reports the end of data.
class LimitSource final : public Source {
 public:
  LimitSource(Source& inner, std::int64_t max) : inner_(inner), left_(max) {}
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    // The scanner cannot tell this 0 from the real end of data; checkReplay tells them apart
    // through delivered().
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

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isNumberByte(int c) {
  return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}
bool isHex(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The streaming scanner of the recording format.
class ReplayScanner {
 public:
  explicit ReplayScanner(Source& src) : src_(src) {}

  // Accepts one array of at least two events, one of them of type 2, each with a timestamp above
  // 0, and gives up at the first departure from that. A trailing comma fails, because after a
  // comma only "{" will do.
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
      // Events need not come in time order: 300, 100, 200 gives start 100 and end 300. The count
      // test lets the first event replace the initial zeros.
      if (count == 0 || t < span.start) span.start = t;
      if (count == 0 || t > span.end) span.end = t;
      snapshot = snapshot || *ev.type == 2;
      ++count;
    }
  }

 private:
  struct Event {
    std::optional<std::int64_t> type;
    std::optional<std::int64_t> timestamp;
  };

  int get() {
    if (pos_ < end_) return static_cast<unsigned char>(buf_[pos_++]);
    return refill();
  }

  int refill() {
    // An end or a failure is final: the source is not asked again, and later calls return the same
    // negative value.
    if (state_ != 0) return state_;
    const std::ptrdiff_t n = src_.read(buf_.data(), buf_.size());
    if (n <= 0) {
      state_ = n == 0 ? kEnd : kError;
      return state_;
    }
    pos_ = 1;
    end_ = static_cast<std::size_t>(n);
    return static_cast<unsigned char>(buf_[0]);
  }

  // Valid only right after get() returned a byte. Even after a refill pos_ is then at least 1, so
  // the byte is still in buf_.
  void unget() { --pos_; }

  // The next byte that is not white space.
  int next() {
    int c = get();
    while (isSpace(c)) c = get();
    return c;
  }

  // After the "{" of an event.
  bool event(Event& ev) {
    int c = next();
    // An empty object passes here; scan() then refuses it for its missing members.
    if (c == '}') return true;
    if (c != '"') return false;
    for (;;) {
      std::string name;
      if (!str(kNameKeep, &name)) return false;
      if (next() != ':') return false;
      c = next();
      // When a member occurs twice, the later value wins.
      if (name == "type" || name == "timestamp") {
        auto v = wholeNumber(c);
        if (!v) return false;
        (name == "type" ? ev.type : ev.timestamp) = *v;
      } else if (!skip(c, 1)) {
        return false;
      }
      c = next();
      if (c == '}') return true;
      if (c != ',' || next() != '"') return false;
    }
  }

  // After the opening quote. Keeps at most `keep` bytes in *out; an escape
  // counts as the one character after its backslash.
  bool str(std::size_t keep, std::string* out) {
    for (;;) {
      if (out == nullptr) {
        // The common case: run through plain bytes inside the buffer.
        while (pos_ < end_) {
          const auto b = static_cast<unsigned char>(buf_[pos_]);
          if (b == '"' || b == '\\' || b < 0x20) break;
          ++pos_;
        }
      }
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
      // Bytes beyond keep are still checked, just not stored.
      if (out != nullptr && out->size() < keep) out->push_back(static_cast<char>(c));
    }
  }

  // A number token starting with c: at most 39 bytes; the byte after it is
  // left for the next read.
  bool number(int c, std::array<char, kNumberMax>& token, std::size_t& len) {
    // Gathers the token without judging its form; wholeNumber() does that by parsing it.
    if (c != '-' && !isDigit(c)) return false;
    len = 0;
    token[len++] = static_cast<char>(c);
    for (;;) {
      c = get();
      if (isNumberByte(c)) {
        if (len == kNumberMax) return false;
        token[len++] = static_cast<char>(c);
        continue;
      }
      // Inside the array a number must be followed by a comma or a closing bracket, so the end of
      // data is an error here, and there would be no byte to put back.
      if (c < 0) return false;
      unget();
      return true;
    }
  }

  // A number member of an event: a whole number of at most 2^53 in size.
  std::optional<std::int64_t> wholeNumber(int c) {
    std::array<char, kNumberMax> token;
    std::size_t len = 0;
    if (!number(c, token, len)) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + len, v);
    // The whole token must be used up, so 1-2 fails. Parsing as a double lets 1.7e12 pass as
    // 1700000000000; 1e400 fails here as out of range, and 1.5 fails the next test.
    if (ec != std::errc() || end != token.data() + len) return std::nullopt;
    // Up to this bound a double holds whole numbers exactly, and the cast below cannot overflow.
    if (v != std::trunc(v) || std::fabs(v) > kMaxWhole) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }

  // The caller has already consumed the first letter, so "rue" completes "true".
  bool literal(std::string_view rest) {
    for (char want : rest)
      if (get() != static_cast<unsigned char>(want)) return false;
    return true;
  }

  // Any value starting with c, at the given depth.
  bool skip(int c, int depth) {
    // Bounds the recursion, and with it the stack. A member's value starts at depth 1, so an array
    // at depth 512 may be empty but may not hold an element.
    if (depth > kMaxDepth) return false;
    switch (c) {
      case '"':
        return str(0, nullptr);
      case '{': {
        c = next();
        if (c == '}') return true;
        for (;;) {
          // The order of these tests is the order of reading: name, colon, then value. Each one
          // consumes input, so they cannot be swapped.
          if (c != '"' || !str(0, nullptr) || next() != ':' || !skip(next(), depth + 1))
            return false;
          c = next();
          if (c == '}') return true;
          if (c != ',') return false;
          c = next();
        }
      }
      case '[': {
        c = next();
        if (c == ']') return true;
        for (;;) {
          // After a comma, a "]" ends up in the number case and fails, which rules out trailing
          // commas.
          if (!skip(c, depth + 1)) return false;
          c = next();
          if (c == ']') return true;
          if (c != ',') return false;
          c = next();
        }
      }
      case 't':
        return literal("rue");
      case 'f':
        return literal("alse");
      case 'n':
        return literal("ull");
      default: {
        std::array<char, kNumberMax> token;
        std::size_t len = 0;
        return number(c, token, len);
      }
    }
  }

  Source& src_;
  std::array<char, kBufferSize> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  int state_ = 0;
};

bool isGzip(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b;
}

}  // namespace

Result<ReplayData> checkReplay(std::string upload, std::int64_t limit) {
  if (isGzip(upload)) {
    // The content may be thirty times the packed size, never less than
    // 4 MiB: highly compressed uploads stop early.
    const auto packed = static_cast<std::int64_t>(upload.size());
    // For 100000 packed bytes thirty times is 3000000, so the floor of 4194304 applies; for
    // 1000000 it is 30000000. The caller's limit caps both.
    const std::int64_t effective = std::min(limit, std::max(kGzipRatio * packed, kGzipFloor));
    GzipSource gz(upload);
    // The one extra byte makes an oversized upload visible: exactly effective bytes pass, one more
    // shows up in delivered().
    LimitSource limited(gz, effective + 1);
    const auto span = ReplayScanner(limited).scan();
    // Must come before the span test, since a scan cut off by the limit usually fails too and
    // would be reported as invalid.
    if (limited.delivered() > effective) return Fail(tooLarge());
    if (!span) return Fail(invalid());
    // Moving the upload is fine only now that the scan has finished reading from it.
    return ReplayData{std::move(upload), span->start, span->end};
  }
  PlainSource plain(upload);
  LimitSource limited(plain, limit + 1);
  const auto span = ReplayScanner(limited).scan();
  if (limited.delivered() > limit) return Fail(tooLarge());
  if (!span) return Fail(invalid());
  auto compressed = plain.finish();
  if (!compressed) return Fail(invalid());
  return ReplayData{std::move(*compressed), span->start, span->end};
}

std::optional<ScanSlots::Slot> ScanSlots::tryAcquire() {
  int free = free_.load(std::memory_order_relaxed);
  while (free > 0) {
    // A failed exchange reloads free, so the loop retries with the current count and stops once it
    // is 0. It does not wait for a slot.
    if (free_.compare_exchange_weak(free, free - 1, std::memory_order_acquire,
                                    std::memory_order_relaxed))
      return Slot(this);
  }
  return std::nullopt;
}

Result<ReplayData> checkReplay(ScanSlots& slots, std::string upload, std::int64_t limit) {
  // The local keeps the slot object alive until the inner checkReplay has returned.
  auto slot = slots.tryAcquire();
  if (!slot) return Fail(errs::busyScan);
  return checkReplay(std::move(upload), limit);
}

}  // namespace tvn
