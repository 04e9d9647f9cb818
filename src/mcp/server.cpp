/*
 * Keeps the tools and prompts a server offers and answers JSON-RPC methods about them.
 * Server::call checks the shape of the params and picks the private method by name; the transport
 * wraps what comes back. A tool that fails, or arguments its schema refuses, still give a normal
 * result marked isError, while an unknown name or a failing prompt gives an RPCError. call and the
 * methods behind it are const and change neither list, so registration belongs before the first
 * request.
 */
#include "mcp/server.h"

#include "base/codec.h"
#include "base/quote.h"
#include "mcp/schema.h"

namespace tvn::mcp {

namespace bj = boost::json;

// Exact text comparison; initialize uses it on the version in the params and serveHTTP on the one
// in the header.
bool supportedVersion(std::string_view version) {
  for (const char* v : kProtocolVersions)
    if (version == v) return true;
  return false;
}

Server::Server(Implementation impl, std::string instructions)
    : impl_(std::move(impl)), instructions_(std::move(instructions)) {}

// A known name has its whole entry replaced, schema and handler included. Names therefore stay
// unique, which the lookup in callTool relies on.
void Server::addTool(Tool tool) {
  for (auto& t : tools_)
    if (t.name == tool.name) {
      t = std::move(tool);
      return;
    }
  tools_.push_back(std::move(tool));
}

void Server::addPrompt(Prompt prompt) {
  for (auto& p : prompts_)
    if (p.name == prompt.name) {
      p = std::move(prompt);
      return;
    }
  prompts_.push_back(std::move(prompt));
}

namespace {

// One shared object, so that call can bind a reference to it when a request has no params.
const bj::object& emptyObject() {
  static const bj::object empty;
  return empty;
}

// A missing key and a value that is not a string both read as "". The view points into o and must
// not outlive it.
std::string_view text(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return {};
  return it->value().get_string();
}

}  // namespace

std::expected<bj::value, RPCError> Server::call(std::string_view method, const bj::value& params,
                                                const CallContext& ctx) const {
  // Null counts as no params. This test precedes the method lookup, so an array sent to an unknown
  // method gives kInvalidParams, not kMethodNotFound.
  if (!params.is_null() && !params.is_object())
    return std::unexpected(RPCError{kInvalidParams, "params must be an object"});
  const bj::object& p = params.is_object() ? params.get_object() : emptyObject();
  if (method == "initialize") return initialize(p);
  if (method == "ping") return bj::object{};
  if (method == "tools/list") return listTools();
  if (method == "tools/call") return callTool(p, ctx);
  if (method == "prompts/list") return listPrompts();
  if (method == "prompts/get") return getPrompt(p, ctx);
  return std::unexpected(RPCError{kMethodNotFound, "method not found"});
}

bj::value Server::initialize(const bj::object& params) const {
  // A version we speak is echoed; for any other the newest is offered.
  std::string_view asked = text(params, "protocolVersion");
  bj::object info{{"name", impl_.name}, {"version", impl_.version}};
  if (!impl_.title.empty()) info["title"] = impl_.title;
  bj::object caps;
  caps["tools"] = bj::object{{"listChanged", true}};
  caps["prompts"] = bj::object{{"listChanged", true}};
  // A missing protocolVersion reads as "", which matches nothing, so the answer is 2025-11-25; a
  // client asking for 2024-11-05 gets that back.
  bj::object out{
      {"protocolVersion", supportedVersion(asked) ? asked : kProtocolVersions[0]},
      {"capabilities", std::move(caps)},
      {"serverInfo", std::move(info)},
  };
  if (!instructions_.empty()) out["instructions"] = instructions_;
  return out;
}

bj::value Server::listTools() const {
  bj::array list;
  for (const auto& t : tools_) {
    bj::object o{{"name", t.name}};
    if (!t.title.empty()) o["title"] = t.title;
    o["description"] = t.description;
    o["inputSchema"] = t.inputSchema;
    if (!t.annotations.empty()) o["annotations"] = t.annotations;
    list.push_back(std::move(o));
  }
  return bj::object{{"tools", std::move(list)}};
}

bj::object resultJSON(const ToolResult& result) {
  bj::array content;
  for (const auto& c : result.content) {
    // Any type other than "image" goes out as text, taken from c.text.
    if (c.type == "image")
      content.push_back(bj::object{
          {"type", "image"}, {"data", codec::base64Encode(c.data)}, {"mimeType", c.mimeType}});
    else
      content.push_back(bj::object{{"type", "text"}, {"text", c.text}});
  }
  bj::object out{{"content", std::move(content)}};
  if (result.isError) out["isError"] = true;
  return out;
}

std::expected<bj::value, RPCError> Server::callTool(const bj::object& params,
                                                    const CallContext& ctx) const {
  std::string_view name = text(params, "name");
  // The pointer refers into tools_, whose elements may move when addTool appends; no tool may be
  // added while a call runs.
  const Tool* tool = nullptr;
  for (const auto& t : tools_)
    if (t.name == name) tool = &t;
  if (!tool) return std::unexpected(RPCError{kInvalidParams, "unknown tool " + quoteGo(name)});

  // Missing or null arguments become {}, so the schema still judges them and can report a required
  // property.
  bj::value args = bj::object{};
  if (auto it = params.find("arguments"); it != params.end() && !it->value().is_null())
    args = it->value();
  // Refused arguments come back as a tool result with isError, not as an RPCError, and the handler
  // does not run.
  if (auto reason = validate(tool->inputSchema, args))
    return resultJSON({{Content::Text("validating \"arguments\": " + *reason)}, true});

  // The lambda turns a std::exception into an ordinary error, so thrown and returned failures take
  // the same path below.
  Result<ToolResult> out = [&]() -> Result<ToolResult> {
    try {
      return tool->handler(ctx, args.get_object());
    } catch (const std::exception& e) {
      return Fail(apierr::Internal(e.what()));
    }
  }();
  if (!out) return resultJSON({{Content::Text(out.error().text())}, true});
  return resultJSON(*out);
}

bj::value Server::listPrompts() const {
  bj::array list;
  for (const auto& p : prompts_) {
    bj::object o{{"name", p.name}};
    if (!p.title.empty()) o["title"] = p.title;
    o["description"] = p.description;
    bj::array args;
    for (const auto& a : p.arguments) {
      bj::object arg{{"name", a.name}, {"description", a.description}};
      if (a.required) arg["required"] = true;
      args.push_back(std::move(arg));
    }
    // A prompt without arguments has no "arguments" key at all, rather than an empty array.
    if (!args.empty()) o["arguments"] = std::move(args);
    list.push_back(std::move(o));
  }
  return bj::object{{"prompts", std::move(list)}};
}

std::expected<bj::value, RPCError> Server::getPrompt(const bj::object& params,
                                                     const CallContext& ctx) const {
  std::string_view name = text(params, "name");
  const Prompt* prompt = nullptr;
  for (const auto& p : prompts_)
    if (p.name == name) prompt = &p;
  if (!prompt) return std::unexpected(RPCError{kInvalidParams, "unknown prompt " + quoteGo(name)});

  std::map<std::string, std::string> args;
  if (auto it = params.find("arguments"); it != params.end() && !it->value().is_null()) {
    // Prompts carry no schema, so the shape is checked by hand: an object whose values are
    // strings.
    if (!it->value().is_object())
      return std::unexpected(RPCError{kInvalidParams, "arguments must be an object"});
    for (const auto& [k, v] : it->value().get_object()) {
      if (!v.is_string())
        return std::unexpected(
            RPCError{kInvalidParams, "argument " + quoteGo(k) + " must be a string"});
      args[std::string(k)] = std::string(v.get_string());
    }
  }
  // try_emplace leaves sent values alone: with a and b declared and only a="x" sent, the handler
  // sees a="x" and b="".
  for (const auto& a : prompt->arguments) args.try_emplace(a.name);  // left out reads as ""

  Result<PromptResult> out = [&]() -> Result<PromptResult> {
    try {
      return prompt->handler(ctx, args);
    } catch (const std::exception& e) {
      return Fail(apierr::Internal(e.what()));
    }
  }();
  // A prompt result has no isError flag, so a failed handler has to be reported as an RPCError.
  if (!out) return std::unexpected(RPCError{kInternalError, out.error().text()});
  bj::array messages;
  for (const auto& m : out->messages)
    messages.push_back(
        bj::object{{"role", m.role}, {"content", bj::object{{"type", "text"}, {"text", m.text}}}});
  bj::object result{{"messages", std::move(messages)}};
  if (!out->description.empty()) result["description"] = out->description;
  return result;
}

}  // namespace tvn::mcp
