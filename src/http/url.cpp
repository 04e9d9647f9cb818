/*
 * Turns a request target into a raw path, a decoded path and a raw query, and normalises paths.
 * parseTarget decodes the path alone, so a bad escape there fails the whole target, while the
 * query stays escaped and unchecked. It does not call cleanPath, so its paths may still hold "..".
 */
#include "http/url.h"

#include <vector>

#include "base/ascii.h"

namespace tvn::http {

std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must be present: "%4" is refused since i + 2 equals its size, while "%41"
      // gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = ascii::hexValue(s[i + 1]), lo = ascii::hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      // A ".." with nothing left to drop is ignored, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j;
  }
  std::string out;
  for (std::string_view p : parts) {
    out.push_back('/');
    out.append(p);
  }
  if (out.empty()) return "/";
  if (path.back() == '/') out.push_back('/');
  return out;
}

std::optional<Target> parseTarget(std::string_view target) {
  if (target.empty()) return std::nullopt;
  if (target[0] != '/') {
    // absolute-form: scheme://authority/path
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    auto slash = target.find('/', scheme + 3);
    auto q = target.find('?', scheme + 3);
    if (slash == std::string_view::npos || (q != std::string_view::npos && q < slash))
      target = q == std::string_view::npos ? std::string_view("/") : target.substr(q);
    else
      target = target.substr(slash);
    if (target[0] == '?') {
      Target t{"/", "/", std::string(target.substr(1))};
      return t;
    }
  }
  Target t;
  auto q = target.find('?');
  t.rawPath = std::string(target.substr(0, q));
  if (q != std::string_view::npos) t.rawQuery = std::string(target.substr(q + 1));
  auto fragment = t.rawQuery.find('#');
  if (fragment != std::string::npos) t.rawQuery.resize(fragment);
  // Decoded only after the split, so an escaped "%3F" stays in the path instead of starting a
  // query.
  auto decoded = percentDecode(t.rawPath);
  if (!decoded) return std::nullopt;
  t.path = std::move(*decoded);
  return t;
}

}  // namespace tvn::http
