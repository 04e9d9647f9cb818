#include "http/router.h"

#include <stdexcept>

#include "http/url.h"

namespace tvn::http {

namespace {

// Splits "/a/b/" into {"a","b"} and reports the trailing slash. Segments stay escaped.
std::vector<std::string_view> splitEscaped(std::string_view path, bool& trailing) {
  std::vector<std::string_view> out;
  trailing = path.size() > 1 && path.back() == '/';
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i || (j == i && j < path.size())) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (trailing && !out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Rank of how a route consumed one segment: lower is more specific.
enum Rank { kLiteral = 0, kWildcard = 1, kRest = 2, kNone = 3 };

}  // namespace

void Router::handle(std::string_view pattern, Handler handler, bool inlineSafe) {
  Route r;
  r.pattern = std::string(pattern);
  auto space = pattern.find(' ');
  std::string_view path = pattern;
  if (space != std::string_view::npos) {
    r.method = std::string(pattern.substr(0, space));
    path = pattern.substr(space + 1);
  }
  if (path.empty() || path[0] != '/') throw std::invalid_argument("bad pattern");
  bool trailing = false;
  for (std::string_view seg : splitEscaped(path, trailing)) {
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}')
      r.segments.push_back({std::string(seg.substr(1, seg.size() - 2)), true});
    else
      r.segments.push_back({std::string(seg), false});
  }
  r.prefix = path.back() == '/';
  r.handler = std::move(handler);
  r.inlineSafe = inlineSafe;
  routes_.push_back(std::move(r));
}

const Router::Route* Router::find(std::string_view method, const std::vector<std::string>& segs,
                                  bool trailingSlash, bool* exact) const {
  const Route* best = nullptr;
  std::vector<Rank> bestRanks;
  int bestMethodRank = 3;
  for (const Route& route : routes_) {
    int methodRank;
    if (route.method == method)
      methodRank = 0;
    else if (method == "HEAD" && route.method == "GET")
      methodRank = 1;
    else if (route.method.empty())
      methodRank = 2;
    else
      continue;
    // Match the path.
    std::vector<Rank> ranks;
    bool ok = true;
    std::size_t n = route.segments.size();
    if (!route.prefix) {
      if (segs.size() != n || trailingSlash) ok = false;
    } else {
      // "/a/" matches "/a/" and anything below; the root "/" matches everything.
      if (segs.size() < n || (segs.size() == n && !trailingSlash && n > 0)) ok = false;
    }
    for (std::size_t i = 0; ok && i < n; ++i) {
      if (route.segments[i].wildcard) {
        ranks.push_back(kWildcard);
      } else if (route.segments[i].text == segs[i]) {
        ranks.push_back(kLiteral);
      } else {
        ok = false;
      }
    }
    if (!ok) continue;
    bool consumedAll = !route.prefix || segs.size() == n;
    ranks.push_back(consumedAll ? kNone : kRest);
    // Method-specific patterns are tried before those for every method; within
    // one group, a literal beats a wildcard and an exact path beats a prefix,
    // segment by segment from the left.
    bool better = false;
    if (!best || methodRank < bestMethodRank) {
      better = !best || methodRank < bestMethodRank;
    } else if (methodRank == bestMethodRank) {
      std::size_t m = std::min(ranks.size(), bestRanks.size());
      bool decided = false;
      for (std::size_t i = 0; i < m && !decided; ++i) {
        if (ranks[i] != bestRanks[i]) {
          // A longer prefix shows up as a literal where the shorter one has kRest.
          better = ranks[i] < bestRanks[i];
          decided = true;
        }
      }
      if (!decided) better = ranks.size() > bestRanks.size();
    }
    if (better) {
      best = &route;
      bestRanks = std::move(ranks);
      bestMethodRank = methodRank;
      if (exact) *exact = consumedAll;
    }
  }
  return best;
}

Router::Match Router::match(std::string_view method, std::string_view rawPath,
                            std::string_view rawQuery) const {
  Match m;
  std::string cleaned = cleanPath(rawPath);
  bool trailing = false;
  std::vector<std::string> segs;
  bool undecodable = false;
  for (std::string_view seg : splitEscaped(cleaned, trailing)) {
    auto decoded = percentDecode(seg);
    if (!decoded) undecodable = true;
    segs.push_back(decoded ? *decoded : std::string(seg));
  }
  bool exact = false;
  const Route* route = undecodable ? nullptr : find(method, segs, trailing, &exact);
  // "/tree" with only "/tree/" registered redirects to "/tree/".
  if (route && !exact && !trailing && method != "CONNECT") {
    std::vector<std::string> segs2 = segs;
    bool exact2 = false;
    const Route* withSlash = find(method, segs2, true, &exact2);
    if (withSlash && exact2 && cleaned != "/") {
      m.redirect = cleaned + "/";
      if (!rawQuery.empty()) m.redirect += "?" + std::string(rawQuery);
      return m;
    }
  }
  if (cleaned != rawPath) {
    m.redirect = cleaned;
    if (!rawQuery.empty()) m.redirect += "?" + std::string(rawQuery);
    return m;
  }
  if (!route) return m;
  m.handler = &route->handler;
  m.inlineSafe = route->inlineSafe;
  m.pattern = route->pattern;
  for (std::size_t i = 0; i < route->segments.size(); ++i)
    if (route->segments[i].wildcard) m.values.emplace_back(route->segments[i].text, segs[i]);
  return m;
}

void Router::serve(Response& w, Request& r) const {
  Match m = match(r.method, r.rawPath, r.rawQuery);
  if (!m.redirect.empty()) return redirect(w, r, m.redirect, 301);
  if (!m.handler) return notFound(w);
  r.pathValues = std::move(m.values);
  (*m.handler)(w, r);
}

void notFound(Response& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(404);
  w.write("404 page not found\n");
}

void redirect(Response& w, const Request& r, std::string_view location, int status) {
  w.header().set("Location", location);
  if (r.method == "GET" || r.method == "HEAD") {
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(status);
    std::string body = "<a href=\"";
    for (char c : location) {
      switch (c) {
        case '<':
          body += "&lt;";
          break;
        case '>':
          body += "&gt;";
          break;
        case '&':
          body += "&amp;";
          break;
        case '"':
          body += "&#34;";
          break;
        case '\'':
          body += "&#39;";
          break;
        default:
          body.push_back(c);
      }
    }
    body += "\">Moved Permanently</a>.\n\n";
    w.write(body);
  } else {
    w.writeHeader(status);
  }
}

}  // namespace tvn::http
