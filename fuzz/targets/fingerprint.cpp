// Stack texts and the grouping of captured errors. Input: kind NUL message NUL
// stack NUL url NUL page origin.
#include "fingerprint/compute.h"
#include "fingerprint/stack.h"
#include "support/fuzz.h"

namespace {

void run(std::string_view in) {
  std::string_view rest = in;
  tvn::fingerprint::ErrorInput e;
  e.kind = tvn::fuzz::take(rest);
  e.message = tvn::fuzz::take(rest);
  e.stack = tvn::fuzz::take(rest);
  e.url = tvn::fuzz::take(rest);
  e.source = e.url;
  e.page_origin = tvn::fuzz::take(rest);
  e.own_origin = "https://feedback.example.com";
  e.method = "GET";
  e.status = static_cast<std::int64_t>(in.size() % 600);
  e.line = static_cast<std::int64_t>(in.size());
  auto frames = tvn::fingerprint::ParseStack(in);
  FUZZ_CHECK(frames.size() <= tvn::fingerprint::kMaxFrames);
  auto g = tvn::fingerprint::Compute(e);
  FUZZ_CHECK(g.fingerprint.size() == 32);
}

}  // namespace

TVN_FUZZ_TARGET(run)
