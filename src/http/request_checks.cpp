/*
 * Each check is a pure function of its argument and returns only a verdict, leaving any refusal to
 * the caller.
 */
#include "http/request_checks.h"

#include "base/ascii.h"
#include "base/host_chars.h"

namespace tvn::http {

bool validHost(std::string_view host) {
  // An empty host passes.
  for (char c : host)
    if (!hostchar::inHeader(c)) return false;
  return true;
}

bool badTransferEncoding(const Headers& headers) {
  auto values = headers.values("Transfer-Encoding");
  if (values.empty()) return false;
  int chunked = 0;
  std::string_view last;
  for (std::string_view value : values) {
    std::size_t i = 0;
    while (i <= value.size()) {
      std::size_t j = value.find(',', i);
      if (j == std::string_view::npos) j = value.size();
      std::string_view coding = ascii::trimBlanks(value.substr(i, j - i));
      if (!coding.empty()) {
        last = coding;
        if (equalFold(coding, "chunked")) ++chunked;
      }
      i = j + 1;
    }
  }
  // Over all fields taken in order, "chunked" must come exactly once and last: "gzip, chunked"
  // passes, "chunked, gzip" and "chunked, chunked" are bad, and so is a field of only commas,
  // which counts 0.
  return chunked != 1 || !equalFold(last, "chunked");
}

bool jsonBody(const Headers& headers) {
  std::string_view type = headers.get("Content-Type");
  type = ascii::trimBlanks(type.substr(0, type.find(';')));
  return equalFold(type, "application/json");
}

}  // namespace tvn::http
