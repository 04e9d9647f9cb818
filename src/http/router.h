#pragma once
// Method-and-path routing. Patterns are "METHOD /path" or "/path"; "{name}"
// matches one segment; a path ending in "/" matches everything below it. The
// most specific pattern wins; a GET pattern also serves HEAD; a pattern
// without a method serves every method, so no request ever gets 405.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace tvn::http {

class Router {
 public:
  // Asked per request whether the handler can answer without blocking right
  // now; it runs on the I/O thread, so it must itself be cheap and never block.
  using InlineWhen = std::function<bool()>;

  // Registers a pattern; inlineSafe marks handlers that never block, which may
  // run on the I/O thread instead of the worker pool. Routes are compiled into
  // a tree as they are registered, at start-up.
  void handle(std::string_view pattern, Handler handler, bool inlineSafe = false);
  // Registers a pattern whose handler runs on the I/O thread when inlineWhen
  // says so, and on the worker pool otherwise.
  void handle(std::string_view pattern, Handler handler, InlineWhen inlineWhen);

  struct Match {
    const Handler* handler = nullptr;
    bool inlineSafe = false;
    std::string_view pattern;                                 // the winning pattern
    std::vector<std::pair<std::string, std::string>> values;  // wildcard values, decoded
    std::string redirect;                                     // non-empty: answer 301 to this
  };
  // Finds the handler for a method and an escaped request path (with its raw query for redirects).
  Match match(std::string_view method, std::string_view rawPath, std::string_view rawQuery) const;
  // Whether the request would reach a handler that may run inline now; allocates nothing.
  bool inlineSafe(std::string_view method, std::string_view rawPath) const;

  // Routes the request: a redirect is answered here, else the handler runs.
  void serve(Response& w, Request& r) const;

 private:
  struct Segment {
    std::string text;  // literal text, or the wildcard's name
    bool wildcard = false;
  };
  struct Route {
    std::string pattern;
    std::string method;  // "" for every method
    std::vector<Segment> segments;
    bool prefix = false;  // path ended in "/"
    Handler handler;
    bool inlineSafe = false;  // always
    InlineWhen inlineWhen;    // else when this says so
    bool inlineNow() const { return inlineSafe || (inlineWhen && inlineWhen()); }
  };
  // One segment position of the compiled tree.
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
    std::unique_ptr<Node> wildcard;
    std::vector<const Route*> exact;   // routes whose path ends here
    std::vector<const Route*> prefix;  // routes whose path ends here with "/"
  };
  struct Found {
    const Route* route = nullptr;
    bool exact = false;  // the route consumed the whole path
  };
  Found find(std::string_view method, const std::vector<std::string_view>& segs,
             bool trailingSlash) const;
  std::deque<Route> routes_;  // stable addresses for the tree
  Node root_;
};

// The plain-text 404 answer of the platform.
void notFound(Response& w);
// A permanent redirect with a short HTML body, as browsers expect.
void redirect(Response& w, const Request& r, std::string_view location, int status);

}  // namespace tvn::http
