#pragma once
// A URL reference split into its parts (RFC 3986), strict enough for the checks
// of project settings: the origin list and the log link.
#include <optional>
#include <string>
#include <string_view>

namespace tvn::store {

struct URLRef {
  std::string scheme;   // lower-cased; "" when there is none
  bool opaque = false;  // a scheme followed by text that does not begin with "/"
  bool userinfo = false;
  std::string host;  // percent-decoded, without the brackets of an IPv6 literal
  bool bracketed = false;
  bool portColon = false;  // a ":" follows the host (the port may still be empty)
  std::string port;        // the digits after that ":"
  std::string path;        // percent-decoded
  bool query = false;      // a "?" was present, also with nothing after it
  std::string fragment;    // percent-decoded
};

// nullopt when the text is not a URL reference: control characters, malformed
// percent-escapes, a host character that hosts may not hold, a port that is not
// decimal, an unclosed "[", or ":" in the first segment of a relative path.
std::optional<URLRef> parseURLRef(std::string_view text);

}  // namespace tvn::store
