#pragma once
// What every assistant tool shares: the result form, the error texts, the
// time forms, the cut rule and the write-access check (report IDs are checked
// by the store's rule, validReportID in store/reports/reports.h).
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apierr/error.h"
#include "base/result.h"
#include "mcp/server.h"
#include "store/actor.h"
#include "store/projects/project.h"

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

// The object with its members in ascending byte order of their names, as
// every object a tool builds as a map is written; nested values stay as given.
boost::json::object sortedObject(boost::json::object o);

// Stored seconds as YYYY-MM-DDThh:mm:ssZ, milliseconds as
// YYYY-MM-DDThh:mm:ss.mmmZ; "" for zero or negative values.
std::string utc(std::int64_t seconds);
std::string utcMs(std::int64_t milliseconds);

// The text cut to n code points and "…" when longer.
std::string cutText(std::string_view s, std::size_t n);

// The actor of a write tool's changes; fails unless the token may write.
Result<Actor> writeAccess(const mcp::CallContext& ctx);

// Input schema members: an object schema of the listed properties, all
// required unless named in `optional`, no other property allowed.
boost::json::object property(std::string_view type, std::string_view description,
                             bool nullable = false);
// A list of texts, null allowed unless nullable is false.
boost::json::object listProperty(std::string_view description, bool nullable = true);
boost::json::object objectSchema(boost::json::object properties,
                                 std::initializer_list<std::string_view> optional = {});

// The texts of a list argument (other elements skipped), and a list of texts
// as JSON.
std::vector<std::string> textList(const boost::json::value& v);
boost::json::array textArray(const std::vector<std::string>& items);

// The shared annotation record of the read tools: only the read-only hint.
boost::json::object readAnnotations();
// A write tool's own record: not destructive, and idempotent when it is.
boost::json::object writeAnnotations(bool idempotent);

// The project as the project tools answer it (no secret, counts or times).
boost::json::object projectSummary(const Project& p);
// The embed snippet with its notes, base being the instance address without
// a trailing "/".
std::string embedText(const Project& p, std::string_view base);

// The text without e-mail addresses: bracketed ones (with a following "(#…)"
// reference) removed, bare ones replaced by "[email removed]".
std::string scrubPII(std::string_view text);

// A comment or note text trimmed; blank or over kNoteTextMax code points fails.
Result<std::string> checkText(std::string_view text);

}  // namespace tvn::assistant
