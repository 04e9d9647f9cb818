/*
 * Picks the first frame of a stack that is the page's own code by comparing the origin in each
 * script address with the page's and this server's.
 */
#include "fingerprint/own.h"

#include <string>

#include "base/url_ref.h"
#include "base/utf8.h"

namespace tvn::fingerprint {
namespace {

// Scheme, "://" and the host with its port as the address writes them.
std::optional<std::string> origin(std::string_view address) {
  auto u = store::parseURLRef(address);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return std::nullopt;
  std::string o = u->scheme + "://";
  if (u->bracketed)
    o += "[" + u->host + "]";
  else
    o += u->host;
  if (u->portColon) o += ":" + u->port;
  return o;
}

bool sameOrigin(std::string_view a, std::string_view b) { return utf8::lower(a) == utf8::lower(b); }

}  // namespace

bool Own(const Frame& frame, std::string_view pageOrigin, std::string_view ownOrigin) {
  const auto o = origin(frame.file);
  if (!o) return false;
  // Tested before the page's origin, so a page served by this very server has no own frames.
  if (!ownOrigin.empty() && sameOrigin(*o, ownOrigin)) return false;
  return pageOrigin.empty() || sameOrigin(*o, pageOrigin);
}

std::optional<Frame> TopFrame(std::span<const Frame> frames, std::string_view pageOrigin,
                              std::string_view ownOrigin, const FrameResolver& resolve) {
  for (const Frame& f : frames) {
    // Ownership is judged on the address the browser gave; a resolved frame is returned without a
    // second test, so its file may have another form.
    if (!Own(f, pageOrigin, ownOrigin)) continue;
    if (resolve)
      if (auto resolved = resolve(f)) return resolved;
    return f;
  }
  return std::nullopt;
}

}  // namespace tvn::fingerprint
