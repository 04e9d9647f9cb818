#pragma once
// Answers with a whole file held in memory: media type by extension, entity
// tags, conditional requests, byte ranges (one range, or several as
// multipart/byteranges) and HEAD.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace tvn::http {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// What a Range header asks of a representation of a given size.
struct RangeRequest {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  std::vector<ByteRange> ranges;  // partial: the satisfiable ranges, in the order asked
};

// A header in another unit than bytes, or with a malformed range set, asks for
// the whole representation; a valid set of which no range overlaps it is
// unsatisfiable. Ends past the size are clamped.
RangeRequest parseRanges(std::string_view header, std::uint64_t size);
// The range of a header that asks for exactly one satisfiable range; nullopt otherwise.
std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size);

// The media type answered for a file name, by its extension;
// "application/octet-stream" when the extension is unknown.
std::string_view contentTypeFor(std::string_view name);

// A strong entity tag (quoted) derived from the bytes.
std::string contentETag(std::string_view data);

// HTTP dates: IMF-fixdate out; IMF-fixdate, RFC 850 and asctime forms in.
std::string formatHTTPDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text);

struct Content {
  std::string_view data;
  std::string_view contentType;  // "" to leave Content-Type unset
  std::string etag;              // quoted entity tag, "" for none
  // Sent as Last-Modified and used by the date conditions; nullopt for none.
  std::optional<std::chrono::system_clock::time_point> modified;
};

// Answers the request with the content. Preconditions follow RFC 9110:
// If-Match, else If-Unmodified-Since (412); If-None-Match, else
// If-Modified-Since (304 for GET and HEAD, else 412). Ranges are honoured on
// GET and HEAD when If-Range (if any) still matches. Headers already on w
// (Cache-Control and the like) are kept.
void serveContent(Response& w, const Request& r, const Content& content);

}  // namespace tvn::http
