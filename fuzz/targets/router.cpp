// Request targets: splitting, percent-decoding, path cleaning and routing over
// a table like the server's. Input: method NUL target.
#include "http/router.h"

#include <string>

#include "http/url.h"
#include "support/fuzz.h"

namespace {

using namespace tvn::http;

const Router& table() {
  static const Router r = [] {
    Router r;
    // Does nothing, since run only matches against the table and never calls a handler.
    auto h = [](Response&, const Request&) {};
    for (const char* p :
         {"GET /healthz", "GET /api/v1/version", "GET /api/v1/reports/counts",
          "GET /api/v1/reports/{rid}", "PATCH /api/v1/reports/{rid}",
          "OPTIONS /api/v1/public/projects/{key}/config",
          "POST /api/v1/projects/{pid}/reports/{rid}/files/{name}", "/mcp", "/api/", "/"})
      r.handle(p, h);
    return r;
  }();
  return r;
}

void run(std::string_view in) {
  std::string_view rest = in;
  // Without a NUL the whole input becomes the method and the target is empty, so the path checks
  // are skipped.
  std::string_view method = tvn::fuzz::take(rest);
  std::string_view target = rest;
  (void)percentDecode(target, false);
  (void)percentDecode(target, true);
  if (!target.empty() && target[0] == '/') {
    std::string once = cleanPath(target);
    FUZZ_CHECK(!once.empty() && once[0] == '/');
    // Cleaning must settle in one pass: a second call on its own result may change nothing.
    FUZZ_CHECK(cleanPath(once) == once);
  }
  auto t = parseTarget(target);
  if (!t) return;
  auto m = table().match(method, t->rawPath, t->rawQuery);
  // An empty redirect means there is none; any other must start with a slash.
  if (!m.redirect.empty()) FUZZ_CHECK(m.redirect[0] == '/');
  (void)table().match(method, target, "");
}

}  // namespace

TVN_FUZZ_TARGET(run)
