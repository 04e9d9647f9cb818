#pragma once
// The assistant endpoint /mcp: the request chain in front of two protocol
// servers, one with the read tools and one that adds the write tools; the
// caller's token decides which one serves a request.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "image/codec.h"
#include "image/render.h"
#include "mcp/server.h"
#include "server/core/core.h"
#include "server/projects/projects_api.h"
#include "store/reports/report.h"

namespace tvn {

class AssistantApi {
 public:
  static constexpr int kCallsPerWindow = 600;
  // Screenshot renderings running at once, and the pixels they may hold
  // decoded together (one picture at the size limit: about 160 MB of RGBA).
  static constexpr int kRenderings = 2;
  static constexpr std::int64_t kRenderPixels = image::kMaxPixels;
  // How many renderings may wait for room, and how long, before a call is
  // answered busy; the others are answered busy at once, so a flood of calls
  // holds only these few workers.
  static constexpr int kRenderWaiters = 2;
  static constexpr std::chrono::milliseconds kRenderWait{1500};

  AssistantApi(Core& core, ProjectsApi& projects);
  AssistantApi(const AssistantApi&) = delete;
  AssistantApi& operator=(const AssistantApi&) = delete;

  // Whether a request may come from the browser origin it names.
  bool mcpOriginOK(const http::Request& r);

  // The report's screenshot, with its markings drawn in when asked and possible;
  // common.notFound when the file cannot be read or has no media type,
  // report.busy when other renderings keep it waiting too long.
  Result<image::Rendered> screenshotImage(const Report& report, bool markings);

  // The two tool sets as built, for tests that call tools without HTTP.
  const mcp::Server& readServer() const { return read_; }
  const mcp::Server& writeServer() const { return write_; }

 private:
  void serveMCP(http::Response& w, const http::Request& r);
  void addReadTools(mcp::Server& server);
  void addEmbedTool(mcp::Server& server);
  void addPrompts(mcp::Server& server);
  void addWriteTools(mcp::Server& server);
  void addAdminWriteTools(mcp::Server& server);

  // Each returns the tool record with its handler bound to this object.
  mcp::Tool listProjectsTool();
  mcp::Tool searchReportsTool();
  mcp::Tool getReportTool();
  mcp::Tool screenshotTool();
  mcp::Tool embedCodeTool();
  mcp::Tool searchTicketsTool();
  mcp::Tool getTicketTool();
  mcp::Tool updateTicketTool();
  mcp::Tool commentTicketTool();
  mcp::Tool addNoteTool();
  mcp::Tool reportStatusTool();
  mcp::Tool createProjectTool();
  mcp::Tool updateProjectTool();
  mcp::Tool listTasksTool();
  mcp::Tool createTaskTool();
  mcp::Tool updateTaskTool();
  mcp::Tool createTicketTool();
  mcp::Tool searchErrorsTool();
  mcp::Tool getErrorGroupTool();
  mcp::Tool errorStatusTool();
  mcp::Tool listReleasesTool();
  mcp::Tool getReleaseTool();

  using Args = boost::json::object;
  using ToolOut = Result<mcp::ToolResult>;
  ToolOut mcpGetScreenshot(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpListProjects(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpSearchReports(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpGetReport(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpEmbedCode(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpSearchTickets(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpGetTicket(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpUpdateTicket(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpCommentTicket(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpAddNote(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpSetReportStatus(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpCreateProject(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpUpdateProject(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpListTasks(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpCreateTask(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpUpdateTask(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpCreateTicket(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpSearchErrors(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpGetErrorGroup(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpSetErrorStatus(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpListReleases(const mcp::CallContext& ctx, const Args& args);
  ToolOut mcpGetRelease(const mcp::CallContext& ctx, const Args& args);

  // The account of a user name, letter case ignored; the tool's error text
  // when there is none or the accounts cannot be read.
  Result<std::int64_t> userID(std::string_view name);
  // The ticket's error groups as records (id, title, status, count), most
  // recently seen first; empty when none or when they cannot be read.
  boost::json::array linkedErrorGroups(std::int64_t ticketID);
  // The project of an error group; the tool's error text when it cannot be read.
  Result<std::int64_t> errorGroupProject(std::int64_t groupID);

  Core& core_;
  ProjectsApi& projects_;
  Store& store_;
  const Config& cfg_;
  ReportLimiter mcpLimit_;
  image::PixelBudget renderBudget_{kRenderPixels, kRenderings, kRenderWaiters};
  mcp::Server read_;
  mcp::Server write_;
};

}  // namespace tvn
