/*
 * Answers a request from bytes held in memory, choosing between 200, 206, 304, 412 and 416.
 * serveContent sets the validators, lets checkPreconditions stop the answer early, and only then
 * looks at Range, through ifRangeHolds, parseRanges and modestRanges. The tag scanner and the date
 * parser serve both the preconditions and If-Range, so a change to either affects both. The
 * scanners return views into the header text, which must outlive them.
 */
#include "http/file_answer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/ascii.h"
#include "base/codec.h"
#include "base/crypto.h"

namespace tvn::http {

namespace {

// Refuses the empty string too, so digitsValue, called after it, has at least one digit and meets
// no sign.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits as a number; a value too large for 64 bits gives the largest one,
// which every caller treats as "beyond any size".
std::uint64_t digitsValue(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  (void)end;
  // from_chars leaves v untouched on overflow; without this line a huge start would read as 0, the
  // first byte.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  return v;
}

// One range-spec of a byte range set. nullopt in `range` with ok set: valid
// but outside the representation.
struct Spec {
  // False means malformed, and one malformed spec makes parseRanges ignore the whole header.
  bool ok = false;
  std::optional<ByteRange> range;
};

// With size 1000, "0-499" gives start 0 and length 500, "900-" gives start 900 and length 100, and
// "-200" gives start 800 and length 200.
Spec parseSpec(std::string_view spec, std::uint64_t size) {
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view first = ascii::trimBlanks(spec.substr(0, dash));
  std::string_view last = ascii::trimBlanks(spec.substr(dash + 1));
  if (first.empty()) {  // suffix: the final n bytes
    if (!allDigits(last)) return {};
    std::uint64_t n = digitsValue(last);
    if (n == 0 || size == 0) return {true, std::nullopt};
    // A suffix longer than the file means all of it; unclamped, size - n would wrap around.
    if (n > size) n = size;
    return {true, ByteRange{size - n, n}};
  }
  if (!allDigits(first) || (!last.empty() && !allDigits(last))) return {};
  std::uint64_t start = digitsValue(first);
  std::uint64_t end = last.empty() ? std::numeric_limits<std::uint64_t>::max() : digitsValue(last);
  // A backwards spec such as "5-3" counts as malformed, not as unsatisfiable.
  if (end < start) return {};
  // Must come before the clamp: once start is below size, size is at least 1, so size - 1 cannot
  // wrap and the length is at least 1.
  if (start >= size) return {true, std::nullopt};
  if (end >= size) end = size - 1;
  return {true, ByteRange{start, end - start + 1}};
}

struct ETag {
  bool weak = false;
  std::string_view opaque;  // with its quotes
};

// Scans one entity tag at the start of s; the rest goes to rest.
std::optional<ETag> scanETag(std::string_view s, std::string_view& rest) {
  s = ascii::trimBlanks(s);
  ETag tag;
  if (s.starts_with("W/")) {
    tag.weak = true;
    s.remove_prefix(2);
  }
  if (s.size() < 2 || s[0] != '"') return std::nullopt;
  for (std::size_t i = 1; i < s.size(); ++i) {
    // char may be signed; without the cast, bytes from 0x80 up would turn negative and fail the
    // test below.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      // Both quotes stay in, so the view compares directly with a stored tag.
      tag.opaque = s.substr(0, i + 1);
      rest = s.substr(i + 1);
      return tag;
    }
    // etagc: %x21 / %x23-7E / obs-text
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return std::nullopt;
  }
  return std::nullopt;
}

// Whether a list of entity tags (or "*") names the current tag.
bool listMatches(std::string_view list, std::string_view current, bool strong) {
  list = ascii::trimBlanks(list);
  // "*" matches whatever the current tag is, even when there is none.
  if (list == "*") return true;
  std::string_view cur = current;
  bool curWeak = cur.starts_with("W/");
  if (curWeak) cur.remove_prefix(2);
  while (!list.empty()) {
    list = ascii::trimBlanks(list);
    if (list.empty()) break;
    // Commas go one at a time, so empty list elements, as in "a",,"b", do no harm.
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    std::string_view rest;
    auto tag = scanETag(list, rest);
    // A malformed tag ends the scan, but a match ahead of it has already returned true.
    if (!tag) return false;
    list = rest;
    if (cur.empty()) continue;
    // Strong comparison needs both sides strong: W/"a" against W/"a" fails for If-Match, yet
    // matches for If-None-Match.
    if (strong && (tag->weak || curWeak)) continue;
    if (tag->opaque == cur) return true;
  }
  return false;
}

// Several lines of one field form a single list, so a tag on a second If-None-Match line is found
// as well.
std::string joinedValues(const Request& r, std::string_view name) {
  std::string out;
  for (std::string_view v : r.headers.values(name)) {
    if (!out.empty()) out += ',';
    out.append(v);
  }
  return out;
}

// HTTP dates have whole seconds. With the fraction kept, content modified at 12:00:00.4 would look
// newer than its own Last-Modified of 12:00:00, and If-Modified-Since would miss the 304.
std::chrono::system_clock::time_point seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

// Result of the preconditions: 0 to go on, else the status to answer.
int checkPreconditions(const Request& r, const Content& c) {
  bool getOrHead = r.method == "GET" || r.method == "HEAD";
  if (r.headers.has("If-Match")) {
    if (!listMatches(joinedValues(r, "If-Match"), c.etag, true)) return 412;
  } else if (c.modified && r.headers.has("If-Unmodified-Since")) {
    // A date that does not parse leaves the condition ignored, here and for If-Modified-Since.
    auto t = parseHTTPDate(r.header("If-Unmodified-Since"));
    if (t && seconds(*c.modified) > *t) return 412;
  }
  if (r.headers.has("If-None-Match")) {
    if (listMatches(joinedValues(r, "If-None-Match"), c.etag, false)) return getOrHead ? 304 : 412;
  } else if (getOrHead && c.modified && r.headers.has("If-Modified-Since")) {
    auto t = parseHTTPDate(r.header("If-Modified-Since"));
    if (t && seconds(*c.modified) <= *t) return 304;
  }
  return 0;
}

// Whether an If-Range condition (if any) still holds, so that Range applies.
bool ifRangeHolds(const Request& r, const Content& c) {
  if (!r.headers.has("If-Range")) return true;
  std::string_view v = ascii::trimBlanks(r.header("If-Range"));
  // The start tells a tag from a date; "Wed, ..." does not clash, as the slash is tested too.
  if (v.starts_with("\"") || v.starts_with("W/")) {
    std::string_view rest;
    auto tag = scanETag(v, rest);
    // Parts of two versions must not be joined, so only a single strong tag with nothing after it
    // will do, against a strong current tag.
    if (!tag || tag->weak || !ascii::trimBlanks(rest).empty() || c.etag.empty() ||
        c.etag.starts_with("W/"))
      return false;
    return tag->opaque == c.etag;
  }
  if (!c.modified) return false;
  auto t = parseHTTPDate(v);
  // Only the exact second counts; a later date fails here, though it satisfies If-Modified-Since.
  return t && seconds(*c.modified) == *t;
}

// The last position is inclusive: start 0, length 500, size 1000 gives "bytes 0-499/1000". A
// length of 0 would wrap, but parseSpec never yields one.
std::string contentRange(const ByteRange& br, std::uint64_t size) {
  return "bytes " + std::to_string(br.start) + "-" + std::to_string(br.start + br.length - 1) +
         "/" + std::to_string(size);
}

std::string boundary(std::string_view data) {
  auto random = crypto::randomBytes(15);
  if (random) return codec::hexEncode(*random);
  return crypto::sha256Hex(data);  // cannot appear in the data by chance either
}

// Indexed by tm_wday, which starts at Sunday, and tm_mon, which starts at 0. Fixed English names
// keep the dates independent of the locale.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Case matters: "nov" gives -1, and parseHTTPDate then refuses the date.
int monthIndex(const char* m) {
  for (int i = 0; i < 12; ++i)
    if (std::string_view(m) == kMonths[i]) return i;
  return -1;
}

}  // namespace

namespace {

// More parts than this are answered with the whole file.
constexpr std::size_t kMaxRanges = 32;

// Whether the ranges are worth a partial answer: few, not overlapping, and not
// adding up to more than the file. Otherwise the whole file is sent, so one
// short header cannot make us send many times the file in part headers.
bool modestRanges(const std::vector<ByteRange>& ranges, std::uint64_t size) {
  // Tested first, so a very long list is neither copied nor sorted.
  if (ranges.size() > kMaxRanges) return false;
  // Sorts a copy, because the parts are sent in the order asked.
  std::vector<ByteRange> sorted = ranges;
  std::sort(sorted.begin(), sorted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    total += sorted[i].length;
    // After sorting, comparing neighbours is enough. 0-99 with 100-199 passes; 0-99 with 99-150
    // does not, as 99 is below 0 + 100.
    if (i > 0 && sorted[i].start < sorted[i - 1].start + sorted[i - 1].length) return false;
  }
  return total <= size;
}

}  // namespace

// The result starts as whole, and the early returns hand it back untouched, dropping any ranges
// gathered so far.
RangeRequest parseRanges(std::string_view header, std::uint64_t size) {
  RangeRequest out;
  auto eq = header.find('=');
  if (eq == std::string_view::npos || !equalFold(header.substr(0, eq), "bytes")) return out;
  std::string_view set = header.substr(eq + 1);
  // Tells a set with no elements, such as "bytes=,", which asks for the whole, from one whose
  // specs all miss the file.
  bool any = false;
  std::vector<ByteRange> ranges;
  while (true) {
    auto comma = set.find(',');
    std::string_view elem = ascii::trimBlanks(set.substr(0, comma));
    if (!elem.empty()) {
      Spec spec = parseSpec(elem, size);
      if (!spec.ok) return out;
      any = true;
      // Specs outside the file drop out quietly if another fits: for size 1000, "0-9,5000-" is
      // partial with one range.
      if (spec.range) ranges.push_back(*spec.range);
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  if (!any) return out;
  if (ranges.empty()) {
    out.kind = RangeRequest::Kind::unsatisfiable;
    return out;
  }
  out.kind = RangeRequest::Kind::partial;
  out.ranges = std::move(ranges);
  return out;
}

std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size) {
  RangeRequest rr = parseRanges(header, size);
  if (rr.kind != RangeRequest::Kind::partial || rr.ranges.size() != 1) return std::nullopt;
  return rr.ranges[0];
}

std::string_view contentTypeFor(std::string_view name) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".webm", "video/webm"},
      {".mp4", "video/mp4"},
  };
  // Only the last path component counts, so the dot in "v1.2/readme" is not taken for an
  // extension.
  auto slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = base.substr(dot);
    for (const Entry& e : kTypes)
      if (equalFold(e.ext, ext)) return e.type;
  }
  return "application/octet-stream";
}

std::string contentETag(std::string_view data) {
  std::string tag = "\"";
  // The cut to 16 bytes is made on the raw digest, before hex encoding. The tag depends on the
  // bytes alone, so a change of media type does not change it.
  tag += codec::hexEncode(crypto::sha256(data).substr(0, 16));
  tag += '"';
  return tag;
}

std::string formatHTTPDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  // The text takes 29 characters and a terminator for a four-digit year.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text) {
  // sscanf needs a terminated string, which a view does not promise.
  std::string s(ascii::trimBlanks(text));
  char wday[10] = {}, mon[4] = {};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0, n = 0;
  const int len = static_cast<int>(s.size());
  // The field count alone is not enough: with "GMT" missing, sscanf still reports 7, but %n is not
  // reached and n stays 0. Comparing n with the length also refuses trailing text.
  auto whole = [&](int fields) { return fields == 7 && n == len; };
  bool parsed = false;
  // Sun, 06 Nov 1994 08:49:37 GMT
  if (whole(std::sscanf(s.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", wday, &day,
                        mon, &year, &hh, &mm, &ss, &n))) {
    parsed = true;
  } else if (whole(std::sscanf(s.c_str(), "%9[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", wday,
                               &day, mon, &year, &hh, &mm, &ss, &n))) {
    // Sunday, 06-Nov-94 08:49:37 GMT
    year += year < 70 ? 2000 : 1900;
    parsed = true;
  } else if (whole(std::sscanf(s.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", wday, mon,
                               &day, &hh, &mm, &ss, &year, &n))) {
    // Sun Nov  6 08:49:37 1994
    parsed = true;
  }
  if (!parsed) return std::nullopt;
  int month = monthIndex(mon);
  if (month < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || year < 1970)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  // timegm reads the fields as UTC; mktime would shift them by the local zone.
  std::time_t secs = timegm(&tm);
  if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(secs);
}

void serveContent(Response& w, const Request& r, const Content& c) {
  Headers& h = w.header();
  const std::uint64_t size = c.data.size();
  // Set before the preconditions, so that a 304 or 412 carries the tag too.
  if (!c.etag.empty()) h.set("ETag", c.etag);
  if (c.modified) h.set("Last-Modified", formatHTTPDate(*c.modified));

  if (int status = checkPreconditions(r, c)) {
    if (status == 304) {
      // A 304 has no body, so fields describing one, perhaps set by the caller, must go; with a
      // tag present, the date is not needed.
      h.del("Content-Type");
      h.del("Content-Length");
      if (!c.etag.empty()) h.del("Last-Modified");
    }
    w.writeHeader(status);
    return;
  }

  h.set("Accept-Ranges", "bytes");
  RangeRequest rr;
  bool getOrHead = r.method == "GET" || r.method == "HEAD";
  std::string_view rangeHeader = r.header("Range");
  if (getOrHead && !rangeHeader.empty() && ifRangeHolds(r, c)) rr = parseRanges(rangeHeader, size);

  if (rr.kind == RangeRequest::Kind::unsatisfiable) {
    h.set("Content-Range", "bytes */" + std::to_string(size));
    // Replaces the file's type, since the body is now a short message.
    h.set("Content-Type", "text/plain; charset=utf-8");
    w.writeHeader(416);
    w.write("416 requested range not satisfiable\n");
    return;
  }
  if (rr.kind == RangeRequest::Kind::partial && !modestRanges(rr.ranges, size))
    rr.kind = RangeRequest::Kind::whole;
  if (rr.kind == RangeRequest::Kind::whole) {
    if (!c.contentType.empty()) h.set("Content-Type", c.contentType);
    w.writeHeader(200);
    w.write(c.data);
    return;
  }
  if (rr.ranges.size() == 1) {
    const ByteRange& br = rr.ranges[0];
    h.set("Content-Range", contentRange(br, size));
    if (!c.contentType.empty()) h.set("Content-Type", c.contentType);
    w.writeHeader(206);
    w.write(c.data.substr(br.start, br.length));
    return;
  }
  std::string mark = boundary(c.data);
  h.set("Content-Type", "multipart/byteranges; boundary=" + mark);
  w.writeHeader(206);
  // modestRanges bounds this copy to the file's size plus at most 32 part headers.
  std::string body;
  for (const ByteRange& br : rr.ranges) {
    body += "--" + mark + "\r\n";
    // The outer Content-Type names the multipart form, so the file's own type moves into each
    // part.
    if (!c.contentType.empty()) body += "Content-Type: " + std::string(c.contentType) + "\r\n";
    body += "Content-Range: " + contentRange(br, size) + "\r\n\r\n";
    body.append(c.data.substr(br.start, br.length));
    body += "\r\n";
  }
  body += "--" + mark + "--\r\n";
  w.write(body);
}

}  // namespace tvn::http
