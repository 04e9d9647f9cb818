// Projects for an assistant: the list, the embed snippet, and creation and
// changes through the same save path as the dashboard, so validation, the
// history and the published snapshot stay one.
#include <boost/json/parse.hpp>

#include "base/quote.h"
#include "base/utf8.h"
#include "json/write.h"
#include "server/assistant/args.h"
#include "server/assistant/assistant_api.h"
#include "server/assistant/codes.h"
#include "server/assistant/conventions.h"
#include "server/core/errors.h"

namespace tvn {

namespace bj = boost::json;
using assistant::listProperty;
using assistant::present;
using assistant::property;
using assistant::sortedObject;

namespace {

// The project members shared by create_project and update_project.
bj::object projectProperties() {
  // The switch names stand only in the description. The schema itself accepts any member name with
  // a boolean value, so a new switch needs its name added to this text to be known to the
  // assistant.
  bj::object features = property("object",
                                 "switches to change: annotate, request_ids, traceparent, "
                                 "tester_feedback, tester_email, test_tasks, error_capture, "
                                 "known_issues");
  features["additionalProperties"] = bj::object{{"type", "boolean"}};
  // The second list names the members that may be left out. All six are in it, since projectInput
  // fills the gaps from its base options.
  bj::object errorOptions = assistant::objectSchema(
      bj::object{
          {"requests", property("boolean", "capture failed requests (5xx, network errors)", true)},
          {"requests_4xx", property("boolean", "also capture 4xx responses", true)},
          {"console", property("boolean", "capture console.error", true)},
          {"sample_rate", property("integer", "percent of sessions, 1-100", true)},
          {"max_per_session", property("integer", "error reports per browser session", true)},
          {"ignore", listProperty("ignore patterns (substring, case-insensitive) for message, "
                                  "stack or address; replaces the list")}},
      {"requests", "requests_4xx", "console", "sample_rate", "max_per_session", "ignore"});
  // The type is widened by hand so that null is accepted for the whole object as well, not just
  // for single members.
  errorOptions["type"] = bj::array{"object", "null"};
  errorOptions["description"] = "options of automatic error capture (merged)";
  // Both tool schemas are built from this object. A member added here also needs its line in
  // projectInput, or it would be offered to the assistant and then dropped without a message.
  return bj::object{
      {"name", property("string", "project name, unique", true)},
      {"origins", listProperty("allowed origins of the pages, e.g. https://shop.example.com "
                               "(scheme, host, optional port); replaces the list")},
      {"button_position", property("string", "bottom-right or bottom-left", true)},
      {"button_color", property("string", "accent color #rrggbb, empty = default", true)},
      {"button_text",
       property("string", "button label, empty = default text in the page language", true)},
      {"active", property("boolean", "inactive projects accept nothing and show no widget", true)},
      {"retention_days", property("integer", "keep reports N days, 0 = unlimited", true)},
      {"replay", property("boolean", "session replay (privacy-relevant: records the page)", true)},
      {"mask_all_text", property("boolean", "mask all page texts in the replay", true)},
      {"features", std::move(features)},
      {"request_id_headers",
       listProperty("response headers read as request ID, first match wins; replaces the list")},
      {"log_link", property("string",
                            "link pattern to your log view with {id}, e.g. "
                            "https://logs.example.com/search?q={id}",
                            true)},
      {"error_options", std::move(errorOptions)},
      {"sourcemap_keep",
       property("integer", "keep source maps of the last N releases, 0 = unlimited", true)}};
}

// The members present in args as a project input; a present error_options is
// laid member by member over base.
Result<ProjectInput> projectInput(const bj::object& args, const ErrorOptions& base) {
  // The members of in are optionals, and an absent argument leaves its optional unset. This lets
  // the save tell "not given" from a given false, 0 or empty text: active: false sets an optional
  // holding false, while no active at all sets nothing.
  ProjectInput in;
  auto text = [&](std::string_view key, std::optional<std::string>& out) {
    if (present(args, key)) out = assistant::textArg(args, key);
  };
  auto flag = [&](std::string_view key, std::optional<bool>& out) {
    // The false is a mere fallback for boolArg; a flag that is not present never gets that far, so
    // it cannot be switched off by omission.
    if (present(args, key)) out = assistant::boolArg(args, key, false);
  };
  auto number = [&](std::string_view key, std::optional<std::int64_t>& out) {
    if (present(args, key)) out = assistant::intArg(args, key);
  };
  auto list = [&](std::string_view key, std::optional<std::vector<std::string>>& out) {
    // at() throws on a missing key, so the present() test has to come first.
    if (present(args, key)) out = assistant::textList(args.at(key));
  };
  text("name", in.name);
  list("origins", in.origins);
  text("button_position", in.button_position);
  text("button_color", in.button_color);
  text("button_text", in.button_text);
  flag("active", in.active);
  number("retention_days", in.retention_days);
  flag("replay", in.replay);
  flag("mask_all_text", in.mask_all_text);
  if (present(args, "features")) {
    std::map<std::string, bool> switches;
    // The first value that is not a boolean ends the whole conversion, and since both callers
    // convert before they save, nothing is stored. For {"annotate": true, "replay": "yes"} the
    // error names replay, and annotate is not applied either.
    for (const auto& [name, on] : args.at("features").get_object()) {
      if (!on.is_bool())
        return Fail(apierr::Internal("validating \"arguments\": property \"features\": " +
                                     quoteGo(std::string_view(name)) + " must be a boolean"));
      switches[std::string(name)] = on.get_bool();
    }
    // Only the switches named in the call are handed on. Unlike error_options below, no current
    // values are laid under them here, so the receiver must treat the map as partial.
    in.features = std::move(switches);
  }
  list("request_id_headers", in.request_id_headers);
  text("log_link", in.log_link);
  number("sourcemap_keep", in.sourcemap_keep);
  if (present(args, "error_options")) {
    // get_object does not check the kind, so the value must already be known to be an object here.
    // present() guards the access, and the reference points into args.
    const bj::object& o = args.at("error_options").get_object();
    // Starting from a copy of base keeps what the call leaves out. With a base of sample_rate 50
    // and console true, the argument {"sample_rate": 10} gives sample_rate 10 and console still
    // true.
    ErrorOptions merged = base;
    merged.ignore = std::vector<std::string>(base.ignore);
    if (present(o, "requests")) merged.requests = o.at("requests").get_bool();
    if (present(o, "requests_4xx")) merged.requests_4xx = o.at("requests_4xx").get_bool();
    if (present(o, "console")) merged.console = o.at("console").get_bool();
    if (present(o, "sample_rate")) merged.sample_rate = assistant::intArg(o, "sample_rate");
    if (present(o, "max_per_session"))
      merged.max_per_session = assistant::intArg(o, "max_per_session");
    // The patterns are replaced as a whole, not appended, so a caller who wants to add one has to
    // send the existing ones too.
    if (present(o, "ignore")) merged.ignore = assistant::textList(o.at("ignore"));
    // What goes on is the complete set of options, not just the changed ones, which is why the
    // caller's choice of base matters.
    in.error_options = std::move(merged);
  }
  return in;
}

// A record in its own member order, as the JSON writer gives it.
bj::value recordValue(const auto& record) { return bj::parse(json::write(record)); }

}  // namespace

namespace assistant {

// The answer of both create_project and update_project, so that the assistant sees the state after
// saving. Here features holds the record with its switches, whereas list_projects gives the result
// of Active(). For signed identify it tells just whether it is on.
bj::object projectSummary(const Project& p) {
  return sortedObject({{"id", p.id},
                       {"name", p.name},
                       {"key", p.key},
                       {"active", p.active},
                       {"origins", assistant::textArray(p.origins)},
                       {"features", recordValue(p.features)},
                       {"replay", p.replay},
                       {"mask_all_text", p.mask_all_text},
                       {"retention_days", p.retention_days},
                       {"button", sortedObject({{"position", p.button_position},
                                                {"color", p.button_color},
                                                {"text", p.button_text}})},
                       {"request_id_headers", assistant::textArray(p.request_id_headers)},
                       {"log_link", p.log_link},
                       {"error_options", recordValue(p.error_options)},
                       {"sourcemap_keep", p.sourcemap_keep},
                       {"identify_signed", p.identify_signed}});
}

// Builds the text in the order in which it has to be pasted: explanation, placeholder script,
// script tag, then remarks on the project's state. base must come without a trailing slash,
// because "/embed.js" is appended to it as it stands; mcpEmbedCode sees to that.
std::string embedText(const Project& p, std::string_view base) {
  std::string t = "Embed Talvenor for project " + quoteGo(p.name) + " (ID " + std::to_string(p.id) +
                  "). Put both parts into <head>, the placeholder first; the script tag without "
                  "defer catches early errors.\n\n";
  t += "<script>\n";
  // The || keeps an existing window.Talvenor, so the placeholder does not overwrite a widget
  // object that is already there. Otherwise calls are collected in q as arrays, e.g. identify(u)
  // pushes ["identify", u].
  t += "  window.Talvenor = window.Talvenor || { q: [], identify(u) { this.q.push([\"identify\", "
       "u]) }, setRelease(r) { this.q.push([\"setRelease\", r]) }, open() { "
       "this.q.push([\"open\"]) } };\n";
  t += "  // optional: signed-in user and release (must match the source map uploads)\n";
  // The object literal is left open here, since the signature may follow; the closing part is
  // added after the condition.
  t += "  Talvenor.identify({ id: \"…\", name: \"Robin Example\", email: \"robin@example.com\"";
  // The hint is escaped twice, once for C++ and once for the JavaScript string it is printed into.
  // The page code shows \"\\n\", which JavaScript reads as a quoted \n, the separator between id
  // and email.
  if (p.identify_signed)
    t += ", signature: \"<HMAC-SHA256 of id + \\\"\\\\n\\\" + email, hex, computed in your "
         "backend>\"";
  t += " });\n";
  t += "  Talvenor.setRelease(\"2026-11-10T10:00\");\n";
  t += "</script>\n";
  // The tag has neither defer nor async, as the introduction above promises, so the browser runs
  // it before it parses the rest of the page. Adding one of them would lose early errors.
  t += "<script src=\"" + std::string(base) + "/embed.js\" data-project=\"" + p.key +
       "\"></script>\n\n";
  // Without origins there is nothing to list, so a warning takes the place of the list and names
  // the tool that mends it.
  if (p.origins.empty()) {
    t += "Warning: the project has no allowed origins yet – the widget stays hidden until the "
         "page's origin is added (update_project origins).\n";
  } else {
    std::string joined;
    // The separator is written before an origin, and only once joined has content, so two origins
    // a and b give "a, b" with no comma at either end.
    for (const std::string& o : p.origins) joined += (joined.empty() ? "" : ", ") + o;
    t += "Allowed origins: " + joined + " – the page must run on one of them.\n";
  }
  if (p.identify_signed)
    t += "Signed identify is on: identify only counts with a valid signature (the secret is "
         "shown to signed-in accounts in the dashboard, never via MCP).\n";
  // Independent of the remarks above: an inactive project without origins gets both the warning
  // and this note.
  if (!p.active)
    t += "Note: the project is inactive – the widget does not appear until it is activated.\n";
  return t;
}

}  // namespace assistant

mcp::Tool AssistantApi::listProjectsTool() {
  return {"list_projects",
          "",
          "List all projects (websites or apps) with their ID, enabled features and number of "
          "reports. Use the project ID to filter other tools.",
          assistant::objectSchema(bj::object{}),
          assistant::readAnnotations(),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpListProjects(ctx, args);
          }};
}

mcp::Tool AssistantApi::embedCodeTool() {
  return {"get_embed_code",
          "",
          "Get the code to embed the feedback widget into a page of a project: the queue "
          "placeholder with identify/setRelease example and the script tag with this instance's "
          "address. Also lists the allowed origins.",
          assistant::objectSchema(bj::object{{"project_id", property("integer", "project ID")}}),
          assistant::readAnnotations(),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpEmbedCode(ctx, args);
          }};
}

mcp::Tool AssistantApi::createProjectTool() {
  // A second identical call is a new creation, not a repeat without effect, hence
  // writeAnnotations(false) below.
  bj::object props = projectProperties();
  bj::object schema = assistant::objectSchema(std::move(props));
  // This covers the name too, although a new project needs one. mcpCreateProject checks it itself
  // and answers with its own message.
  schema.erase("required");  // every member is optional
  return {"create_project",
          "",
          "Create a project (a website or web app that embeds the widget). Same validation as "
          "the dashboard. Features default to privacy-friendly values. Requires a write token.",
          std::move(schema),
          assistant::writeAnnotations(false),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpCreateProject(ctx, args);
          }};
}

mcp::Tool AssistantApi::updateProjectTool() {
  bj::object props{{"project_id", property("integer", "project ID")}};
  // The shared members are copied behind project_id, which keeps the ID first in the schema and
  // both tools in step.
  for (auto& [k, v] : projectProperties()) props[k] = v;
  bj::object schema = assistant::objectSchema(std::move(props));
  // Replaces the list made by objectSchema, which was given no optional members. Without this line
  // a change of one field would have to send them all.
  schema["required"] = bj::array{"project_id"};
  return {"update_project",
          "",
          "Change a project; only given fields change (features and error_options are merged "
          "key by key). Every change appears in the project history as this token. Requires a "
          "write token.",
          std::move(schema),
          assistant::writeAnnotations(true),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpUpdateProject(ctx, args);
          }};
}

AssistantApi::ToolOut AssistantApi::mcpListProjects(const mcp::CallContext&, const Args&) {
  auto list = store_.ListProjects();
  if (!list) return Fail(assistant::toolError(list.error()));
  // Starts as an array and not as null, so an instance without projects answers "projects": [].
  bj::array projects;
  for (const Project& p : *list)
    projects.emplace_back(sortedObject({{"id", p.id},
                                        {"name", p.name},
                                        {"active", p.active},
                                        {"features", assistant::textArray(p.features.Active())},
                                        {"reports", p.report_count}}));
  return assistant::jsonResult(bj::object{{"projects", std::move(projects)}});
}

AssistantApi::ToolOut AssistantApi::mcpEmbedCode(const mcp::CallContext&, const Args& args) {
  auto p = store_.GetProject(assistant::intArg(args, "project_id"));
  if (!p) return Fail(assistant::toolError(p.error()));
  std::string base = core_.publicBase();
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The message alone, as the library writes an error's own text.
  if (base.empty()) return Fail(apierr::Internal(errs::noPublicURL.msg));
  // The result is plain text to be read and copied, not JSON as in the other project tools.
  return mcp::ToolResult{{mcp::Content::Text(assistant::embedText(*p, base))}, false};
}

AssistantApi::ToolOut AssistantApi::mcpCreateProject(const mcp::CallContext& ctx,
                                                     const Args& args) {
  Actor by = TRY(assistant::writeAccess(ctx));
  // The schema does not ask for a name, so it is checked here, before the other arguments are
  // converted. A name of blanks alone counts as missing; the trimmed text serves this test only
  // and is not what is saved.
  if (utf8::trimSpace(assistant::textArg(args, "name")).empty())
    return Fail(assistant::toolText(errs::projectNameMissing));
  // A new project has no options of its own yet, so the defaults are the base: a call that gives
  // just sample_rate gets the default for the rest.
  ProjectInput in = TRY(projectInput(args, defaultErrorOptions()));
  // Saving goes through projects_ rather than straight to store_, with the token's actor as the
  // author.
  auto p = projects_.saveNewProject(by, in);
  if (!p) return Fail(assistant::toolError(p.error()));
  return assistant::jsonResult(sortedObject({{"next", "call get_embed_code to embed the widget"},
                                             {"project", assistant::projectSummary(*p)}}));
}

AssistantApi::ToolOut AssistantApi::mcpUpdateProject(const mcp::CallContext& ctx,
                                                     const Args& args) {
  Actor by = TRY(assistant::writeAccess(ctx));
  const std::int64_t id = assistant::intArg(args, "project_id");
  // The project is read before the arguments are converted, since its stored error options are the
  // base for the merge. It also means that an unknown ID is reported before a bad feature value.
  auto current = store_.GetProject(id);
  if (!current) return Fail(assistant::toolError(current.error()));
  // Using the defaults as base here would reset the error options that the call does not mention.
  ProjectInput in = TRY(projectInput(args, current->error_options));
  // No name check as in creation: a call without a name leaves in.name unset.
  auto p = projects_.saveProject(id, by, in);
  if (!p) return Fail(assistant::toolError(p.error()));
  return assistant::jsonResult(bj::object{{"project", assistant::projectSummary(*p)}});
}

}  // namespace tvn
