#include "http/router.h"

#include <stdexcept>

#include "base/ascii.h"
#include "base/html.h"
#include "http/url.h"

namespace tvn::http {

namespace {

// Splits "/a/b/" into {"a","b"} and reports the trailing slash. Segments stay escaped.
void splitEscaped(std::string_view path, bool& trailing, std::vector<std::string_view>& out) {
  out.clear();
  trailing = path.size() > 1 && path.back() == '/';
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i || (j == i && j < path.size())) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (trailing && !out.empty() && out.back().empty()) out.pop_back();
}

// Whether cleanPath would leave the path as it is: no empty, "." or ".." segment.
bool isClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  std::size_t i = 1;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    i = j + 1;
  }
  return true;
}

// The Location of a clean-path redirect. Browsers read "\" as "/", so a path
// starting "/\" or "//" would name another host: backslashes go escaped (the
// router decodes them back to the same segment) and leading slashes collapse.
std::string redirectTarget(std::string_view path, std::string_view rawQuery) {
  std::string out;
  out.reserve(path.size() + rawQuery.size() + 8);
  for (char c : path) {
    if (c == '\\')
      out += "%5C";
    else if (c == '/' && out == "/")
      continue;
    else
      out.push_back(c);
  }
  if (out.empty()) out = "/";
  if (!rawQuery.empty()) {
    out.push_back('?');
    out.append(rawQuery);
  }
  return out;
}

// The request path split into decoded segments, in per-thread buffers that are
// reused, so a match allocates nothing once they have grown.
struct Segments {
  std::vector<std::string_view> segs;
  bool trailing = false;
  bool undecodable = false;

  void read(std::string_view cleaned) {
    thread_local std::vector<std::string_view> escaped;
    thread_local std::string decoded;
    splitEscaped(cleaned, trailing, escaped);
    segs.clear();
    undecodable = false;
    decoded.clear();
    // Decoded text never outgrows the escaped text: views into it stay valid.
    if (decoded.capacity() < cleaned.size()) decoded.reserve(cleaned.size());
    for (std::string_view seg : escaped) {
      if (seg.find('%') == std::string_view::npos) {
        segs.push_back(seg);
        continue;
      }
      std::size_t at = decoded.size();
      for (std::size_t i = 0; i < seg.size(); ++i) {
        if (seg[i] != '%') {
          decoded.push_back(seg[i]);
          continue;
        }
        int hi = i + 2 < seg.size() ? ascii::hexValue(seg[i + 1]) : -1;
        int lo = i + 2 < seg.size() ? ascii::hexValue(seg[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          undecodable = true;
          return;
        }
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      }
      segs.push_back(std::string_view(decoded).substr(at));
    }
  }
};

int methodRank(std::string_view routeMethod, std::string_view method) {
  if (routeMethod == method) return 0;
  if (method == "HEAD" && routeMethod == "GET") return 1;
  if (routeMethod.empty()) return 2;
  return -1;
}

}  // namespace

void Router::handle(std::string_view pattern, Handler handler, bool inlineSafe) {
  handle(pattern, std::move(handler), InlineWhen());
  routes_.back().inlineSafe = inlineSafe;
}

void Router::handle(std::string_view pattern, Handler handler, InlineWhen inlineWhen) {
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
  std::vector<std::string_view> segs;
  splitEscaped(path, trailing, segs);
  for (std::string_view seg : segs) {
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}')
      r.segments.push_back({std::string(seg.substr(1, seg.size() - 2)), true});
    else
      r.segments.push_back({std::string(seg), false});
  }
  r.prefix = path.back() == '/';
  r.handler = std::move(handler);
  r.inlineWhen = std::move(inlineWhen);
  const Route& route = routes_.emplace_back(std::move(r));
  Node* node = &root_;
  for (const Segment& seg : route.segments) {
    std::unique_ptr<Node>& next = seg.wildcard ? node->wildcard : node->literal[seg.text];
    if (!next) next = std::make_unique<Node>();
    node = next.get();
  }
  (route.prefix ? node->prefix : node->exact).push_back(&route);
}

// Walks the tree literal child first, then wildcard, then the prefixes ending
// at a position: the order of specificity, so the first route found for each
// method rank is the best of that rank, and an exact method ends the walk.
Router::Found Router::find(std::string_view method, const std::vector<std::string_view>& segs,
                           bool trailingSlash) const {
  Found best[3];
  const std::size_t n = segs.size();
  auto consider = [&](const std::vector<const Route*>& routes, bool exact) {
    for (const Route* r : routes) {
      int rank = methodRank(r->method, method);
      if (rank >= 0 && !best[rank].route) best[rank] = {r, exact};
    }
  };
  auto visit = [&](auto& self, const Node& node, std::size_t d) -> void {
    if (best[0].route) return;
    if (d < n) {
      if (auto it = node.literal.find(segs[d]); it != node.literal.end())
        self(self, *it->second, d + 1);
      if (node.wildcard) self(self, *node.wildcard, d + 1);
      if (!best[0].route) consider(node.prefix, false);
      return;
    }
    // The whole path is consumed here: "/a" matches an exact route, "/a/" a
    // prefix one, and the root "/" matches the empty path too.
    if (!trailingSlash) consider(node.exact, true);
    if (trailingSlash || d == 0) consider(node.prefix, true);
  };
  visit(visit, root_, 0);
  for (const Found& f : best)
    if (f.route) return f;
  return {};
}

Router::Match Router::match(std::string_view method, std::string_view rawPath,
                            std::string_view rawQuery) const {
  Match m;
  std::string cleanedStore;
  std::string_view cleaned = rawPath;
  if (!isClean(rawPath)) {
    cleanedStore = cleanPath(rawPath);
    cleaned = cleanedStore;
  }
  thread_local Segments s;
  s.read(cleaned);
  Found found = s.undecodable ? Found{} : find(method, s.segs, s.trailing);
  // "/tree" with only "/tree/" registered redirects to "/tree/".
  if (found.route && !found.exact && !s.trailing && method != "CONNECT") {
    Found withSlash = find(method, s.segs, true);
    if (withSlash.route && withSlash.exact && cleaned != "/") {
      m.redirect = redirectTarget(std::string(cleaned) + "/", rawQuery);
      return m;
    }
  }
  if (cleaned != rawPath) {
    m.redirect = redirectTarget(cleaned, rawQuery);
    return m;
  }
  if (!found.route) return m;
  const Route* route = found.route;
  m.handler = &route->handler;
  m.inlineSafe = route->inlineNow();
  m.pattern = route->pattern;
  for (std::size_t i = 0; i < route->segments.size(); ++i)
    if (route->segments[i].wildcard)
      m.values.emplace_back(route->segments[i].text, std::string(s.segs[i]));
  return m;
}

bool Router::inlineSafe(std::string_view method, std::string_view rawPath) const {
  // Redirects and unclean paths are answered by the router itself, which never blocks.
  if (!isClean(rawPath)) return true;
  thread_local Segments s;
  s.read(rawPath);
  if (s.undecodable) return true;
  Found found = find(method, s.segs, s.trailing);
  return !found.route || found.route->inlineNow();
}

void Router::serve(Response& w, Request& r) const {
  Match m = match(r.method, r.rawPath, r.rawQuery);
  if (!m.redirect.empty()) return redirect(w, r, m.redirect, 301);
  if (!m.handler) return notFound(w);
  r.pathValues = std::move(m.values);
  r.route = m.pattern;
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
    html::appendEscaped(body, location);
    body += "\">Moved Permanently</a>.\n\n";
    w.write(body);
  } else {
    w.writeHeader(status);
  }
}

}  // namespace tvn::http
