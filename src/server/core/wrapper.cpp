// The request wrapper of every dashboard API route: who is calling, the CSRF
// header rule, the access level; and the remembered dashboard address.
#include "server/core/client_ip.h"
#include "server/core/core.h"
#include "server/core/errors.h"
#include "server/core/respond.h"

namespace tvn {
using namespace server;

namespace {

constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kSessionCookie = "tvn_session";
constexpr std::string_view kSeenBaseKey = "seen_base";

}  // namespace

http::Handler Core::wrap(Access level, http::Handler handler) {
  return [this, level, handler = std::move(handler)](http::Response& w, const http::Request& r) {
    std::optional<Principal> caller = authenticate(r);
    const bool signedIn = caller && caller->user;
    const bool canWrite = signedIn || (caller && caller->token && caller->token->can_write);
    if (caller) {
      r.caller = std::move(*caller);
      if (signedIn) noteBase(r);
    }
    // Browsers cannot add this header cross-site without a preflight, so it
    // stops forged requests riding on the session cookie.
    if (signedIn && r.method != "GET" && r.method != "HEAD" && r.header("X-TVN-CSRF").empty())
      return writeError(w, 403, errs::csrfMissing);
    const bool hasCaller = r.caller.has_value();
    switch (level) {
      case Access::publicAccess:
        break;
      case Access::read:
        if (!hasCaller) return writeError(w, 401, errs::authRequired);
        break;
      case Access::write:
        if (!hasCaller) return writeError(w, 401, errs::authRequired);
        if (!canWrite) return writeError(w, 403, errs::tokenReadOnly);
        break;
      case Access::session:
        if (!signedIn) return writeError(w, 401, errs::sessionRequired);
        break;
    }
    handler(w, r);
  };
}

std::optional<Principal> Core::authenticate(const http::Request& r) {
  // A bearer token alone decides, even when it matches nothing.
  if (std::string_view auth = r.header("Authorization"); auth.starts_with(kBearer)) {
    auto token = store_.LookupAPIToken(auth.substr(kBearer.size()));
    if (!token) return std::nullopt;
    return Principal{.token = std::move(*token)};
  }
  std::vector<std::string> cookies = r.cookies(kSessionCookie);
  if (cookies.empty()) return std::nullopt;
  auto user = store_.SessionUser(cookies.front());
  if (!user) return std::nullopt;
  return Principal{.user = std::move(*user)};
}

void Core::noteBase(const http::Request& r) {
  if (!cfg_.publicURL.empty() || r.host.empty()) return;
  std::lock_guard lock(baseMu_);
  if (seenBase_.empty()) {
    if (auto stored = store_.Setting(kSeenBaseKey)) seenBase_ = std::move(*stored);
  }
  if (!seenBase_.empty()) return;
  seenBase_ = (secureRequest(r, cfg_.trustedProxies) ? "https://" : "http://") + r.host;
  (void)store_.SetSetting(kSeenBaseKey, seenBase_);
}

std::string Core::publicBase() {
  if (!cfg_.publicURL.empty()) return cfg_.publicURL;
  // Until a dashboard request is seen the stored address is read again only
  // after a settings row changed: this runs for every error occurrence, and a
  // read waits for the store's lock.
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(baseMu_);
    if (!seenBase_.empty()) return seenBase_;
    generation = settingsGeneration_.load();
    if (storedBaseGeneration_ == generation) return storedBase_;
  }
  // Taken before the read, so a change landing meanwhile makes the next call read again.
  auto stored = store_.Setting(kSeenBaseKey);
  if (!stored) return std::string();
  std::lock_guard lock(baseMu_);
  storedBase_ = *stored;
  storedBaseGeneration_ = generation;
  return std::move(*stored);
}

void Core::rememberBase(std::string base) {
  std::lock_guard lock(baseMu_);
  (void)store_.SetSetting(kSeenBaseKey, base);
  seenBase_ = std::move(base);
}

}  // namespace tvn
