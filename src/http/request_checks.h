#pragma once
// Checks on a request's header made before any handler sees it.
#include <string_view>

#include "http/headers.h"

namespace tvn::http {

// Whether every character of a Host header may stand in a host.
bool validHost(std::string_view host);
// RFC 9112 section 6.3: a request whose transfer coding does not end in
// "chunked" has no knowable length; it must be refused, never read as bodiless.
bool badTransferEncoding(const Headers& headers);
// Whether the body is JSON, which the connection reads before the handler runs.
bool jsonBody(const Headers& headers);

}  // namespace tvn::http
