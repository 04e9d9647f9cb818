#pragma once
// What every assistant tool shares: the result form, the error texts, the
// time forms, the cut rule, the report-ID check and the write-access check.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "apierr/error.h"
#include "base/result.h"
#include "mcp/server.h"
#include "store/actor.h"

namespace tvn::assistant {

// The value as JSON indented one space per level, "<", ">" and "&" as they
// are, without a closing line feed, as the one text item of a result.
mcp::ToolResult jsonResult(const boost::json::value& value);
std::string indentedJSON(const boost::json::value& value);

// The error as a tool sees it: "code: message" for a coded error, else
// "common.internalError: internal error" (the cause is logged).
apierr::Error toolError(const apierr::Error& err);
// An error whose text is "code: message" of a fixed coded error.
apierr::Error toolText(const apierr::Error& coded);

// Stored seconds as YYYY-MM-DDThh:mm:ssZ, milliseconds as
// YYYY-MM-DDThh:mm:ss.mmmZ; "" for zero or negative values.
std::string utc(std::int64_t seconds);
std::string utcMs(std::int64_t milliseconds);

// The text cut to n code points and "…" when longer.
std::string cutText(std::string_view s, std::size_t n);

// "r_" and 16 characters of a–z and 2–7, taken exactly as sent.
bool validReportID(std::string_view id);

// The actor of a write tool's changes; fails unless the token may write.
Result<Actor> writeAccess(const mcp::CallContext& ctx);

// Input schema members: an object schema of the listed properties, all
// required unless named in `optional`, no other property allowed.
boost::json::object property(std::string_view type, std::string_view description,
                             bool nullable = false);
boost::json::object objectSchema(boost::json::object properties,
                                 std::initializer_list<std::string_view> optional = {});

// The shared annotation record of the read tools: only the read-only hint.
boost::json::object readAnnotations();

}  // namespace tvn::assistant
