#pragma once
// Media types with parameters, and a streamed multipart reader that hands out
// one part after the other straight from the request body, so an upload is
// never held twice and each part can be read under its own limit.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/body_reader.h"
#include "http/headers.h"

namespace tvn::http {

struct MediaType {
  std::string type;                           // "type/subtype" lower-cased; "" when unparsable
  std::map<std::string, std::string> params;  // names lower-cased, values unquoted
  bool paramsValid = true;                    // false: a malformed or repeated parameter
};

// Parses a Content-Type or Content-Disposition value ("form-data; name=x" has
// no subtype and is accepted as the type "form-data").
MediaType parseMediaType(std::string_view text);

struct PartHeader {
  Headers headers;
  std::string formName;  // the name of a form-data disposition, else ""
  std::string fileName;  // the filename parameter, else ""
};

class MultipartReader {
 public:
  MultipartReader(BodyReader& body, std::string_view boundary);

  // Moves to the next part, skipping what is left of the current one; nullopt
  // after the closing delimiter, once the rest of the body has been read.
  // Broken framing fails with ReadError::broken; a failed read, with its error.
  std::expected<std::optional<PartHeader>, ReadError> next();
  // Reads the current part's bytes; 0 at the end of the part.
  std::expected<std::size_t, ReadError> read(char* buf, std::size_t n);
  // The next bytes of the current part, at most max, straight from the read
  // buffer: valid until the next call on the reader. Empty at the end of the part.
  std::expected<std::string_view, ReadError> readChunk(std::size_t max);
  // Appends the current part's bytes to out, stopping once out holds max bytes.
  std::expected<void, ReadError> readPart(std::string& out, std::size_t max);

 private:
  std::expected<bool, ReadError> fill();  // false at the end of the body
  std::expected<void, ReadError> afterDelimiter();
  std::expected<void, ReadError> skipEpilogue();
  std::expected<PartHeader, ReadError> readHeaders();

  // Where the next delimiter starts in buf_ at or after pos_, searched
  // only over bytes not searched before; npos when none is there yet.
  std::size_t findDelimiter();

  BodyReader& body_;
  std::string delimiter_;  // CRLF "--" boundary
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t searched_ = 0;  // no delimiter starts in buf_ before this offset
  bool eof_ = false;
  bool inPart_ = true;  // the preamble counts as a part that is never handed out
  bool finished_ = false;
  std::optional<ReadError> failed_;
};

}  // namespace tvn::http
