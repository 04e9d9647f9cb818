#include "server/assistant/codes.h"

namespace tvn::errs {

using apierr::New;

const apierr::Error mcpOriginNotAllowed =
    New("mcp.originNotAllowed", "browser origins are not allowed for MCP");
const apierr::Error mcpTooMany = New("mcp.tooMany", "too many requests, try again later");
const apierr::Error unknownReportID = New("common.notFound", "unknown report ID");
const apierr::Error reportNoScreenshot =
    New("report.noScreenshot", "this report has no screenshot");
const apierr::Error readOnlyToken = New("auth.readOnlyToken", "this token can only read");

}  // namespace tvn::errs
