// Both Markdown renderers. Raw HTML is never passed through, so no "<script"
// may come out of any text.
#include "markdown/markdown.h"

#include <string>

#include "support/fuzz.h"

namespace {

bool hasScript(const std::string& html) {
  for (std::size_t i = html.find('<'); i != std::string::npos; i = html.find('<', i + 1)) {
    std::string_view tag = std::string_view(html).substr(i + 1, 6);
    std::string low(tag);
    for (char& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (low == "script") return true;
  }
  return false;
}

void run(std::string_view in) {
  if (auto html = tvn::markdown::User(in)) FUZZ_CHECK(!hasScript(*html));
  if (auto html = tvn::markdown::Doc(in)) FUZZ_CHECK(!hasScript(*html));
}

}  // namespace

TVN_FUZZ_TARGET(run)
