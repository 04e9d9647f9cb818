// The tool catalogue: which tools each set holds, in the order they are listed.
#include "server/assistant/assistant_api.h"
#include "server/assistant/conventions.h"

namespace tvn {

// Registration order is listing order, so a new tool goes where it should appear. Each factory
// returns a complete tool with its handler.
void AssistantApi::addReadTools(mcp::Server& server) {
  server.addTool(listProjectsTool());
  server.addTool(searchReportsTool());
  server.addTool(getReportTool());
  server.addTool(screenshotTool());
  server.addTool(searchTicketsTool());
  server.addTool(getTicketTool());
  server.addTool(searchErrorsTool());
  server.addTool(getErrorGroupTool());
  server.addTool(listReleasesTool());
  server.addTool(getReleaseTool());
  server.addTool(listTasksTool());
}

void AssistantApi::addEmbedTool(mcp::Server& server) { server.addTool(embedCodeTool()); }

// Being in this set does not replace the check at call time: the handler behind errorStatusTool
// asks for write access itself on every call.
void AssistantApi::addWriteTools(mcp::Server& server) {
  server.addTool(createTicketTool());
  server.addTool(updateTicketTool());
  server.addTool(commentTicketTool());
  server.addTool(addNoteTool());
  server.addTool(reportStatusTool());
  server.addTool(errorStatusTool());
}

void AssistantApi::addAdminWriteTools(mcp::Server& server) {
  server.addTool(createProjectTool());
  server.addTool(updateProjectTool());
  server.addTool(createTaskTool());
  server.addTool(updateTaskTool());
}

// A failed lookup gives an empty array, the same as a ticket without groups, so the caller's
// answer still goes out without the links.
boost::json::array AssistantApi::linkedErrorGroups(std::int64_t ticketID) {
  boost::json::array out;
  auto groups = store_.TicketErrorGroups(ticketID);
  if (!groups) return out;
  // Records embedded whole keep their own member order.
  for (const TicketErrorGroup& g : *groups)
    out.emplace_back(boost::json::object{
        {"id", g.id}, {"title", g.title}, {"status", g.status}, {"count", g.count}});
  return out;
}

// Turns the group's ID into its project's ID and passes a store failure on in the form the tools
// return.
Result<std::int64_t> AssistantApi::errorGroupProject(std::int64_t groupID) {
  auto group = store_.GetErrorGroup(groupID);
  if (!group) return Fail(assistant::toolError(group.error()));
  return group->project_id;
}

}  // namespace tvn
