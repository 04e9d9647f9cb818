/*
 * Reduces an error to a kind, a title and a culprit, and hashes the three, so errors that
 * normalize to the same texts get the same fingerprint. For requests the culprit is the normalized
 * URL; for others it is the frame TopFrame picks from the stack.
 */
#include "fingerprint/compute.h"

#include <utf8proc.h>

#include <string_view>

#include "base/codec.h"
#include "base/crypto.h"
#include "base/utf8.h"
#include "fingerprint/normalize.h"
#include "fingerprint/own.h"
#include "fingerprint/stack.h"

namespace tvn::fingerprint {
namespace {

constexpr std::size_t kFingerprintBytes = 16;

std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = utf8::next(s, i);
    utf8::append(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

std::string statusClass(std::int64_t status) {
  if (status == 0) return "network";
  // Integer division: 404 / 100 gives "4xx".
  return std::to_string(status / 100) + "xx";
}

std::string culprit(const Frame& f) {
  const std::string file = NormalizeFile(f.file);
  const std::string line = std::to_string(f.line);
  if (f.func.empty()) return file + ":" + line;
  return f.func + " (" + file + ":" + line + ")";
}

std::string fingerprint(std::string_view kind, std::string_view title, std::string_view culprit) {
  std::string data;
  data.reserve(kind.size() + title.size() + culprit.size() + 2);
  // The zero bytes keep the parts apart; without them "ab" with "c" and "a" with "bc" would hash
  // alike.
  data.append(kind).append(1, '\0').append(title).append(1, '\0').append(culprit);
  return codec::hexEncode(crypto::sha256(data).substr(0, kFingerprintBytes));
}

}  // namespace

Grouping Compute(const ErrorInput& in, const FrameResolver& resolve) {
  Grouping g;
  if (in.kind == "request") {
    g.culprit = NormalizePath(in.url);
    g.title = upper(in.method) + " " + g.culprit + " \u2192 " + statusClass(in.status);
  } else {
    g.title = NormalizeMessage(in.message);
    std::vector<Frame> frames = ParseStack(in.stack);
    // When no frame can be read, the reported source and line stand in as one frame.
    if (frames.empty() && !in.source.empty())
      frames.push_back(Frame{.func = "", .file = in.source, .line = in.line, .col = 0});
    g.top = TopFrame(frames, in.page_origin, in.own_origin, resolve);
    // Without a top frame the culprit stays empty, and kind and title alone decide the
    // fingerprint.
    if (g.top) g.culprit = culprit(*g.top);
  }
  g.fingerprint = fingerprint(in.kind, g.title, g.culprit);
  return g;
}

}  // namespace tvn::fingerprint
