/*
 * Splits a URL reference by cutting pieces off one shrinking view: the fragment at the first "#",
 * the scheme at the front, then the query at the first "?", then the authority, and what remains
 * is the path. Percent-escapes are decoded after these cuts, so an escaped delimiter such as %2F
 * or %23 never moves a boundary. A failed check returns nullopt, and the partly filled record is
 * discarded with it.
 */
#include "base/url_ref.h"

#include <cstddef>

#include "base/ascii.h"
#include "base/host_chars.h"

namespace tvn::store {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool userinfoChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case ':':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
    case '@':
      return true;
    default:
      return false;
  }
}

// Percent-decoding. In a host an escape may only stand for a byte outside ASCII
// (or "%25"), and plain ASCII characters must be host characters.
std::optional<std::string> unescape(std::string_view s, bool host) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: "%4" at the end fails, since i + 2 equals the
      // size.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      const int byte = ascii::hexValue(s[i + 1]) * 16 + ascii::hexValue(s[i + 2]);
      // In a host "%41" fails because 0x41 is ASCII, while "%C3%A9" decodes to the two bytes of
      // "é".
      if (host && byte < 0x80 && s.substr(i, 3) != "%25") return std::nullopt;
      out += static_cast<char>(byte);
      i += 2;
      continue;
    }
    if (host && static_cast<unsigned char>(c) < 0x80 && !hostchar::inLink(c)) return std::nullopt;
    out += c;
  }
  return out;
}

// "" or ":" followed by decimal digits only.
bool validOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p.front() != ':') return false;
  for (char c : p.substr(1))
    if (!isDigit(c)) return false;
  return true;
}

bool parseAuthority(std::string_view authority, URLRef& u) {
  std::string_view hostPort = authority;
  // The last "@" splits, as userinfoChar lets "@" through: "a@b@host" has the host "host".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    for (char c : authority.substr(0, at))
      if (!userinfoChar(c)) return false;
    u.userinfo = true;
    hostPort = authority.substr(at + 1);
  }
  std::string_view host = hostPort;
  std::string_view colonPort;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const std::size_t close = hostPort.rfind(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:8080" this leaves ":8080" and the host "::1"; other text after the bracket, as in
    // "[::1]x", fails the port check.
    colonPort = hostPort.substr(close + 1);
    host = hostPort.substr(1, close - 1);
    u.bracketed = true;
  } else if (std::size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    colonPort = hostPort.substr(colon);
    host = hostPort.substr(0, colon);
  }
  if (!validOptionalPort(colonPort)) return false;
  auto decoded = unescape(host, true);
  if (!decoded) return false;
  u.host = std::move(*decoded);
  u.portColon = !colonPort.empty();
  if (u.portColon) u.port = std::string(colonPort.substr(1));
  return true;
}

}  // namespace

std::optional<URLRef> parseURLRef(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return std::nullopt;
  }
  URLRef u;
  std::string_view rest = text;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    auto frag = unescape(rest.substr(hash + 1), false);
    if (!frag) return std::nullopt;
    u.fragment = std::move(*frag);
    rest = rest.substr(0, hash);
  }

  // The scheme: a letter, then letters, digits, "+", "-" or "." up to a ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (isAlpha(c)) continue;
    // A digit or sign cannot start a scheme, so "1a:b" has none and is refused below for its ":"
    // instead.
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // a scheme cannot be empty
      for (char s : rest.substr(0, i))
        u.scheme += (s >= 'A' && s <= 'Z') ? static_cast<char>(s + 32) : s;
      rest = rest.substr(i + 1);
    }
    break;
  }

  // Cut before the path is examined, so a ":" or "/" inside the query has no effect; its text is
  // not kept.
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = true;
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest.front() != '/') {
    // The result ends here for texts like "mailto:x" and for a bare "http:": host and path stay
    // empty, while fragment and query are already set.
    if (!u.scheme.empty()) {
      u.opaque = true;
      return u;
    }
    // A relative path whose first segment holds ":" would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return std::nullopt;
  }

  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    } else {
      rest = {};
    }
    if (!parseAuthority(authority, u)) return std::nullopt;
  }

  auto path = unescape(rest, false);
  if (!path) return std::nullopt;
  u.path = std::move(*path);
  return u;
}

}  // namespace tvn::store
