/*
 * Checks and parses JSON requests and writes JSON answers, errors included. readJSONBody tests the
 * content type, reads a limited body and parses its first value; on failure it writes the answer
 * itself and returns nullopt, so the caller must not answer again. Error answers run through
 * writeError, which wraps the error in apierr::Body, down to writeJSONText.
 */
#include "server/core/respond.h"

#include <charconv>

#include "apierr/body.h"
#include "base/ascii.h"
#include "json/read.h"
#include "server/core/errors.h"

namespace tvn::server {
namespace {

std::string_view readErrorMessage(http::ReadError e) {
  switch (e) {
    case http::ReadError::tooLarge:
      return "request body too large";
    case http::ReadError::timeout:
      return "timeout while reading the request body";
    case http::ReadError::broken:
      break;
  }
  return "unexpected end of the request body";
}

// A signed decimal: optional sign, digits only, within 64 bits.
std::optional<std::int64_t> parseInt64(std::string_view s) {
  // The sign is taken off here because from_chars for an unsigned type accepts none; a second
  // sign, as in "+-5", is therefore refused.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMax = 9223372036854775807ULL;
  if (!negative && magnitude > kMax) return std::nullopt;
  // The negative range reaches one further: 9223372036854775808 is valid only with a minus sign.
  if (negative && magnitude > kMax + 1) return std::nullopt;
  // Negating while still unsigned avoids signed overflow for that lowest value.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

void writeJSONText(http::Response& w, int status, std::string_view text) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  w.write(text);
}

void writeError(http::Response& w, int status, const apierr::Error& err) {
  writeJSON(w, status, apierr::Body(err));
}

void writeCode(http::Response& w, int status, std::string code, std::string msg,
               apierr::Params params) {
  writeError(w, status, apierr::New(std::move(code), std::move(msg), std::move(params)));
}

int storeStatus(const apierr::Error& err) {
  // An uncoded error counts as an internal failure and gives 500; codes not listed below end as
  // 400.
  if (!err.coded()) return 500;
  const std::string& c = err.code;
  if (c == "common.notFound") return 404;
  if (c == "note.notOwn" || c == "comment.notOwn") return 403;
  if (c == "project.nameTaken" || c == "user.usernameTaken" || c == "task.hasResults") return 409;
  return 400;
}

void storeErr(http::Response& w, const apierr::Error& err) {
  if (!err.coded()) {
    // Core::ServeHTTP logs this cause with the 500, while the client gets only the generic error.
    w.setCause(err.text());
    return writeError(w, 500, errs::internalError);
  }
  writeError(w, storeStatus(err), err);
}

bool isJSON(const http::Request& r) {
  std::string_view type = r.headers.get("Content-Type");
  // Without a Content-Type the length must be declared as 0; an unknown length does not pass.
  if (type.empty()) return r.contentLength && *r.contentLength == 0;
  // "application/json; charset=utf-8" is cut to "application/json"; with no semicolon find gives
  // npos and the whole text stays.
  type = ascii::trimBlanks(type.substr(0, type.find(';')));
  return http::equalFold(type, "application/json");
}

std::optional<std::int64_t> pathID(http::Response& w, const http::Request& r,
                                   std::string_view name) {
  auto id = parseInt64(r.pathValue(name));
  if (id && *id > 0) return id;
  writeError(w, 400, errs::invalidID);
  return std::nullopt;
}

void writeInvalidJSON(http::Response& w, const std::string& readerMessage) {
  writeError(w, 400, errs::invalidJSON(readerMessage));
}

std::optional<boost::json::value> readJSONBody(http::Response& w, const http::Request& r) {
  if (!isJSON(r)) {
    writeError(w, 415, errs::jsonRequired);
    return std::nullopt;
  }
  std::string text;
  std::expected<boost::json::value, std::string> value;
  if (!r.body) {
    // A missing body is parsed as empty text, so the parser decides the outcome and its message.
    value = json::parseFirst("");
  } else {
    r.body->limit(kMaxJSONBody);
    auto read = r.body->readAll(text);
    if (read) {
      value = json::parseFirst(text);
    } else {
      // The body stays partly unread, so the connection cannot carry another request.
      w.closeAfter();
      // A first value that ended before the cut still counts: what follows it is never examined.
      value = json::parseFirstOfPrefix(text, readErrorMessage(read.error()));
    }
  }
  if (!value) {
    writeInvalidJSON(w, value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace tvn::server
