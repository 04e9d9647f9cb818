// URL references as project settings take them (origins, log links).
#include "base/url_ref.h"

#include "support/fuzz.h"

namespace {

void run(std::string_view in) {
  auto u = tvn::store::parseURLRef(in);
  if (!u) return;
  for (char c : u->scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  for (char c : u->port) FUZZ_CHECK(c >= '0' && c <= '9');
  if (!u->port.empty()) FUZZ_CHECK(u->portColon);
}

}  // namespace

TVN_FUZZ_TARGET(run)
