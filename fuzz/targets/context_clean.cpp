// Cleaning of a report's technical context, and the address redaction the
// server applies to page addresses and stack texts. The input is a JSON
// document, then NUL-separated texts for the redaction helpers.
#include <string>

#include "context/clean.h"
#include "json/read.h"
#include "support/fuzz.h"

namespace {

void run(std::string_view in) {
  bool requestIDs = !in.empty() && (in[0] & 1);
  bool traceparent = !in.empty() && (in[0] & 2);
  std::string_view rest = in;
  std::string_view doc = tvn::fuzz::take(rest);
  if (auto v = tvn::json::parseFirst(doc)) {
    if (auto cleaned = tvn::cleanContext(*v, requestIDs, traceparent)) {
      auto back = tvn::json::parseWhole(*cleaned);
      FUZZ_CHECK(back.has_value() && back->is_object());
    }
  }
  std::string_view text = tvn::fuzz::take(rest);
  std::string page = tvn::redactPageURL(text);
  (void)tvn::stripValues(text);
  (void)tvn::redactStackURLs(text);
  (void)tvn::redactStackURLs(page);
  std::string_view header = tvn::fuzz::take(rest);
  (void)tvn::cleanRequestID(text, header, requestIDs);
}

}  // namespace

TVN_FUZZ_TARGET(run)
