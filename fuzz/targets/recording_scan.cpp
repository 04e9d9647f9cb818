// The recording check: gzip (one or several members) or plain JSON under a
// content limit. A recording it accepts is stored compressed: that must be
// gzip that reads back, with a time span in order.
#include <string>

#include "recording/scan.h"
#include "support/fuzz.h"

namespace {

void run(std::string_view in) {
  // A small limit too, so "too large" is reached from short inputs.
  std::int64_t limit =
      in.empty() ? tvn::kErrorReplayLimit : (in[0] & 1 ? 4096 : tvn::kErrorReplayLimit);
  auto r = tvn::checkReplay(std::string(in), limit);
  if (!r) return;
  FUZZ_CHECK(r->start <= r->end);
  FUZZ_CHECK(r->gz.size() >= 18 && static_cast<unsigned char>(r->gz[0]) == 0x1f &&
             static_cast<unsigned char>(r->gz[1]) == 0x8b);
}

}  // namespace

TVN_FUZZ_TARGET(run)
