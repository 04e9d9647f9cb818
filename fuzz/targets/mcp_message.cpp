// One message to the Model Context Protocol endpoint, through the HTTP
// transport and the server's methods, with a tool whose input schema uses
// every rule the argument check knows. Every answer is a status the
// transport gives, and a JSON-RPC answer is one JSON object.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "json/read.h"
#include "mcp/server.h"
#include "mcp/transport.h"
#include "support/fuzz.h"

namespace {

namespace bj = boost::json;
namespace mcp = tvn::mcp;

const mcp::Server& server() {
  // Built on the first call and shared by every later input, so the schema is parsed once per
  // process; the two handlers keep no state between runs.
  static const mcp::Server s = [] {
    mcp::Server out({"fuzz", "Fuzz", "1"}, "Instructions.");
    mcp::Tool tool;
    tool.name = "find";
    tool.description = "Finds things.";
    tool.inputSchema = bj::parse(R"({
      "type": "object",
      "properties": {
        "query": {"type": "string"},
        "limit": {"type": "integer", "minimum": 1, "maximum": 100},
        "score": {"type": ["number", "null"], "minimum": 0},
        "status": {"type": "string", "enum": ["open", "closed"]},
        "tags": {"type": "array", "items": {"type": "string"}},
        "flag": {"type": "boolean"},
        "filter": {"type": "object", "properties": {"id": {"type": "integer"}},
                   "required": ["id"], "additionalProperties": false}
      },
      "required": ["query"],
      "additionalProperties": false
    })")
                           .as_object();
    // Echoes the arguments it was given, so text chosen by the input also passes through the
    // writing of the answer and is parsed again in run.
    tool.handler = [](const mcp::CallContext&,
                      const bj::object& args) -> tvn::Result<mcp::ToolResult> {
      return mcp::ToolResult{{mcp::Content::Text(bj::serialize(args))}, false};
    };
    out.addTool(std::move(tool));
    out.addPrompt({"triage",
                   "Triage",
                   "Sorts a report.",
                   {{"report", "The report", true}},
                   [](const mcp::CallContext&, const std::map<std::string, std::string>& args)
                       -> tvn::Result<mcp::PromptResult> {
                     // at() throws when "report" is absent, so this handler relies on the argument
                     // being present before it is called.
                     return mcp::PromptResult{"Triage", {{"user", args.at("report")}}};
                   }});
    return out;
  }();
  return s;
}

void run(std::string_view in) {
  mcp::HttpCall call;
  // Method and headers stay fixed, so the input varies only the message body.
  call.method = "POST";
  call.headers = {{"Accept", "application/json, text/event-stream"},
                  {"Content-Type", "application/json"}};
  call.body = std::string(in);
  // The lambda spells out its reference return type; a deduced one would return a copy of the
  // shared server.
  const mcp::HttpAnswer a =
      mcp::serveHTTP(call, [](const mcp::HttpCall&) -> const mcp::Server& { return server(); });
  FUZZ_CHECK(a.status == 200 || a.status == 202 || a.status == 400 || a.status == 413);
  if (a.status == 202) FUZZ_CHECK(a.body.empty());
  // These two statuses end here because their bodies are not held to be JSON; 200 and 400 must
  // both parse below.
  if (a.status == 202 || a.status == 413) return;
  auto answer = tvn::json::parseWhole(a.body);
  FUZZ_CHECK(answer.has_value() && answer->is_object());
  // Comparing the two booleans with != demands exactly one member: an answer with both "result"
  // and "error", or with neither, aborts.
  FUZZ_CHECK(answer->get_object().contains("result") != answer->get_object().contains("error"));
}

}  // namespace

TVN_FUZZ_TARGET(run)
