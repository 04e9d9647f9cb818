// The tool catalogue: which tools each set holds, in the order they are listed.
#include "server/assistant/assistant_api.h"

namespace tvn {

void AssistantApi::addReadTools(mcp::Server& server) {
  server.addTool(listProjectsTool());
  server.addTool(searchReportsTool());
  server.addTool(getReportTool());
  server.addTool(screenshotTool());
  server.addTool(searchTicketsTool());
  server.addTool(getTicketTool());
}

void AssistantApi::addEmbedTool(mcp::Server& server) { server.addTool(embedCodeTool()); }

void AssistantApi::addWriteTools(mcp::Server& server) {
  server.addTool(updateTicketTool());
  server.addTool(commentTicketTool());
  server.addTool(addNoteTool());
  server.addTool(reportStatusTool());
}

void AssistantApi::addAdminWriteTools(mcp::Server& server) {
  server.addTool(createProjectTool());
  server.addTool(updateProjectTool());
}

// No operation links error groups to tickets yet, so a ticket has none.
boost::json::array AssistantApi::linkedErrorGroups(std::int64_t) { return {}; }

}  // namespace tvn
