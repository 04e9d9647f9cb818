#pragma once
// The assistant endpoint /mcp: the request chain in front of two protocol
// servers, one with the read tools and one that adds the write tools; the
// caller's token decides which one serves a request.
#include <optional>
#include <string>

#include "image/render.h"
#include "mcp/server.h"
#include "server/core/core.h"
#include "store/reports/report.h"

namespace tvn {

class AssistantApi {
 public:
  static constexpr int kCallsPerWindow = 600;

  explicit AssistantApi(Core& core);
  AssistantApi(const AssistantApi&) = delete;
  AssistantApi& operator=(const AssistantApi&) = delete;

  // Whether a request may come from the browser origin it names.
  bool mcpOriginOK(const http::Request& r);

  // The report's screenshot, with its markings drawn in when asked and possible;
  // common.notFound when the file cannot be read or has no media type.
  Result<image::Rendered> screenshotImage(const Report& report, bool markings);

 private:
  void serveMCP(http::Response& w, const http::Request& r);
  void addReadTools(mcp::Server& server);
  void addPrompts(mcp::Server& server);

  Result<mcp::ToolResult> mcpGetScreenshot(const mcp::CallContext& ctx,
                                           const boost::json::object& args);

  Core& core_;
  Store& store_;
  const Config& cfg_;
  ReportLimiter mcpLimit_;
  mcp::Server read_;
  mcp::Server write_;
};

}  // namespace tvn
