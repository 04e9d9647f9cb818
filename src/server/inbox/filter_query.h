#pragma once
// Reading the inbox filter from a request's query string.
#include <cstdint>
#include <optional>
#include <string_view>

#include "apierr/error.h"
#include "http/request.h"
#include "store/inbox/filter.h"

namespace tvn::server {

// The filter the query asks for, or the error naming the first bad parameter
// (checked in the order project, kind, status, from, to, q).
Result<ReportFilter> parseReportFilter(const http::Request& r);

// A decimal 64-bit integer with an optional sign, the whole text.
std::optional<std::int64_t> parseInt(std::string_view s);

// Unix seconds of local midnight of a "YYYY-MM-DD" calendar date, plus
// dayOffset days; nullopt for any other text.
std::optional<std::int64_t> localMidnight(std::string_view date, int dayOffset);

}  // namespace tvn::server
