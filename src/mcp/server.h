#pragma once
// A Model Context Protocol server: the tools and prompts it offers and the
// JSON-RPC methods that list and call them. It knows nothing of HTTP; the
// transport (transport.h) hands it one parsed message at a time.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tvn::mcp {

// The protocol versions this server speaks, newest first.
inline constexpr const char* kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                    "2024-11-05"};
bool supportedVersion(std::string_view version);

// What the bearer check learned about the caller, handed to every call.
struct TokenInfo {
  std::string userID;
  boost::json::object extra;
};

struct CallContext {
  std::optional<TokenInfo> token;
};

// One item of a tool result: a text, or an image whose bytes travel base64-encoded.
struct Content {
  std::string type;  // "text" or "image"
  std::string text;
  std::string data;  // raw image bytes
  std::string mimeType;
  static Content Text(std::string text) { return {"text", std::move(text), {}, {}}; }
  static Content Image(std::string bytes, std::string mimeType) {
    return {"image", {}, std::move(bytes), std::move(mimeType)};
  }
};

struct ToolResult {
  std::vector<Content> content;
  bool isError = false;
};

// A handler's error becomes an error result holding the error's text.
using ToolHandler =
    std::function<Result<ToolResult>(const CallContext&, const boost::json::object& args)>;

struct Tool {
  std::string name;
  std::string title;  // "" when none
  std::string description;
  boost::json::object inputSchema;
  boost::json::object annotations;  // empty when none
  ToolHandler handler;
};

struct PromptArgument {
  std::string name;
  std::string description;
  bool required = false;
};

struct PromptMessage {
  std::string role;
  std::string text;
};

struct PromptResult {
  std::string description;
  std::vector<PromptMessage> messages;
};

// Arguments a client leaves out read as "".
using PromptHandler = std::function<Result<PromptResult>(
    const CallContext&, const std::map<std::string, std::string>& args)>;

struct Prompt {
  std::string name;
  std::string title;
  std::string description;
  std::vector<PromptArgument> arguments;
  PromptHandler handler;
};

struct Implementation {
  std::string name;
  std::string title;
  std::string version;
};

// A JSON-RPC error answer.
struct RPCError {
  int code = 0;
  std::string message;
};
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

class Server {
 public:
  Server(Implementation impl, std::string instructions);

  // Tools and prompts are listed in the order they were added; a second one
  // under a known name replaces the first in place.
  void addTool(Tool tool);
  void addPrompt(Prompt prompt);
  const std::vector<Tool>& tools() const { return tools_; }
  const std::vector<Prompt>& prompts() const { return prompts_; }

  // The result of one request (a JSON-RPC method with its params).
  std::expected<boost::json::value, RPCError> call(std::string_view method,
                                                   const boost::json::value& params,
                                                   const CallContext& ctx) const;

 private:
  boost::json::value initialize(const boost::json::object& params) const;
  boost::json::value listTools() const;
  std::expected<boost::json::value, RPCError> callTool(const boost::json::object& params,
                                                       const CallContext& ctx) const;
  boost::json::value listPrompts() const;
  std::expected<boost::json::value, RPCError> getPrompt(const boost::json::object& params,
                                                        const CallContext& ctx) const;

  Implementation impl_;
  std::string instructions_;
  std::vector<Tool> tools_;
  std::vector<Prompt> prompts_;
};

// The JSON form of a tool result.
boost::json::object resultJSON(const ToolResult& result);

}  // namespace tvn::mcp
