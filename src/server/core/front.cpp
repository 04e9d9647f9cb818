// The front every request passes: browser security headers, then the route table.
#include "base/log.h"
#include "http/url.h"
#include "server/core/core.h"

namespace tvn {

bool Core::apiPath(std::string_view rawPath) {
  // Decided on what the router matches: the cleaned escaped path, split into
  // segments that are decoded one at a time. "/api%2Fx" is the one segment
  // "api/x" and reaches the dashboard, so it must get the dashboard's headers.
  std::string cleaned = http::cleanPath(rawPath);
  std::string_view path = cleaned;
  if (path.empty() || path[0] != '/') return false;
  path.remove_prefix(1);
  auto slash = path.find('/');
  auto first = http::percentDecode(path.substr(0, slash));
  if (!first) return false;
  if (slash != std::string_view::npos) return *first == "api";
  return *first == "mcp";
}

void Core::ServeHTTP(http::Response& w, const http::Request& r) {
  http::Headers& h = w.header();
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Referrer-Policy", "strict-origin-when-cross-origin");
  h.set("Cross-Origin-Opener-Policy", "same-origin");
  h.set("Permissions-Policy", "camera=(), microphone=(), geolocation=(), payment=(), usb=()");
  if (secureRequest(r, cfg_.trustedProxies)) h.set("Strict-Transport-Security", "max-age=31536000");
  if (apiPath(r.rawPath)) {
    h.set("Cache-Control", "no-store");
  } else {
    h.set("Content-Security-Policy", adminCSP());
    h.set("X-Frame-Options", "DENY");
  }
  mux_.serve(w, const_cast<http::Request&>(r));
  // A failure of ours is logged once, with the route and its cause, so a broken
  // database or disk does not hide behind quiet 500 answers.
  if (w.status() == 500)
    log::printf("http: {} {} ({}): 500: {}", r.method, r.path, r.route.empty() ? "-" : r.route,
                w.cause().empty() ? "no cause recorded" : w.cause());
}

}  // namespace tvn
