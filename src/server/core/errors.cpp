/*
 * Builds the shared errors from a code, an English text and, for some, parameters. They are
 * namespace-scope objects, so static initialisers in other source files cannot count on them being
 * built yet.
 */
#include "server/core/errors.h"

#include <fmt/format.h>

namespace tvn::errs {

using apierr::New;

const apierr::Error internalError = New("common.internalError", "internal error");
const apierr::Error invalidID = New("common.invalidID", "invalid id");
const apierr::Error jsonRequired =
    New("common.jsonRequired", "Content-Type must be application/json");
const apierr::Error unknownRoute = New("common.unknownRoute", "unknown API route");
// A function, since the text differs per call: for "bad token" the message is "invalid JSON: bad
// token" and the parameter holds "bad token" alone.
apierr::Error invalidJSON(std::string_view readerMessage) {
  return New("common.invalidJSON", fmt::format("invalid JSON: {}", readerMessage),
             {{"error", std::string(readerMessage)}});
}
const apierr::Error csrfMissing =
    New("auth.csrfMissing", "missing X-TVN-CSRF header", {{"header", "X-TVN-CSRF"}});
const apierr::Error authRequired = New("auth.required", "authentication required");
const apierr::Error sessionRequired = New("auth.sessionRequired", "sign-in required");
const apierr::Error tokenReadOnly = New("auth.tokenReadOnly", "token is read-only");
const apierr::Error noPublicURL = New("mail.noPublicURL",
                                      "the instance address for links is unknown \u2013 set "
                                      "TVN_PUBLIC_URL or open the dashboard once");

}  // namespace tvn::errs
