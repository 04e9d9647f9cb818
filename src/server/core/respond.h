#pragma once
// The helpers every JSON handler reads its input and writes its answer with.
// Each failure they detect is answered at once; the caller only returns.
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apierr/error.h"
#include "http/request.h"
#include "http/response.h"
#include "json/bind.h"
#include "json/write.h"

namespace tvn::server {

// Largest JSON request body read.
inline constexpr std::uint64_t kMaxJSONBody = 1048576;

// Answers `status` with text (already JSON, newline included) as an
// application/json body.
void writeJSONText(http::Response& w, int status, std::string_view text);

// Answers `status` with value as JSON and a closing line feed.
template <class T>
void writeJSON(http::Response& w, int status, const T& value) {
  std::string body = json::write(value);
  body += '\n';
  writeJSONText(w, status, body);
}

// Answers `status` with the error's JSON body.
void writeError(http::Response& w, int status, const apierr::Error& err);
// writeError of a new coded error.
void writeCode(http::Response& w, int status, std::string code, std::string msg,
               apierr::Params params = {});

// Answers an error from a store operation: 404 for common.notFound, 403 and 409 for
// the few codes that call for them, 400 for any other code, and a bare 500 for an
// uncoded error, whose text is neither shown nor logged.
void storeErr(http::Response& w, const apierr::Error& err);
// The status storeErr answers err with.
int storeStatus(const apierr::Error& err);

// Whether the request carries JSON: its media type is application/json (any case,
// parameters ignored), or it declares an empty body and has no Content-Type.
bool isJSON(const http::Request& r);

// The named path value as a positive 64-bit id; else answers 400 common.invalidID.
std::optional<std::int64_t> pathID(http::Response& w, const http::Request& r,
                                   std::string_view name);

// The first JSON value of the body (at most kMaxJSONBody bytes are read); else
// answers 415 common.jsonRequired or 400 common.invalidJSON.
std::optional<boost::json::value> readJSONBody(http::Response& w, const http::Request& r);
// Answers 400 common.invalidJSON with the reader's message.
void writeInvalidJSON(http::Response& w, const std::string& readerMessage);

// Reads the body's first JSON value into target; false when the answer has been
// written (415 or 400) and the handler must return.
template <class T>
bool decode(http::Response& w, const http::Request& r, T& target) {
  auto v = readJSONBody(w, r);
  if (!v) return false;
  if (auto bound = json::bind(*v, target); !bound) {
    writeInvalidJSON(w, bound.error());
    return false;
  }
  return true;
}

}  // namespace tvn::server
