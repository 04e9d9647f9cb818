/*
 * Gives the assistant tools their common output and input forms. Results become indented JSON
 * through jsonResult, and failures become a "code: message" text through toolError or toolText.
 * Input schemas are put together from property, listProperty and objectSchema, and writeAccess
 * turns the caller's token into the actor of a change. Nothing here keeps state between calls.
 */
#include "server/assistant/conventions.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "json/write.h"
#include "server/assistant/codes.h"
#include "store/codes.h"

namespace tvn::assistant {

namespace bj = boost::json;

namespace {

// The depth must not be negative, since the cast would turn it into a huge count.
void indent(std::string& out, int depth) {
  out += '\n';
  out.append(std::size_t(depth), ' ');
}

// Appends the value by recursion, with members one level deeper than their container and the
// closing bracket at the container's own depth. {"a":[1]} becomes the five lines "{", " "a": [", "
// 1", " ]" and "}". Empty containers return early and stay on one line.
void appendIndented(std::string& out, const bj::value& v, int depth) {
  switch (v.kind()) {
    case bj::kind::object: {
      const auto& o = v.get_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, member] : o) {
        if (!first) out += ',';
        first = false;
        indent(out, depth + 1);
        json::appendString(out, k, json::Escaping::Readable);
        out += ": ";
        appendIndented(out, member, depth + 1);
      }
      indent(out, depth);
      out += '}';
      return;
    }
    case bj::kind::array: {
      const auto& a = v.get_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        indent(out, depth + 1);
        appendIndented(out, a[i], depth + 1);
      }
      indent(out, depth);
      out += ']';
      return;
    }
    case bj::kind::string:
      json::appendString(out, v.get_string(), json::Escaping::Readable);
      return;
    default:
      json::writeTo(out, v);  // numbers, booleans and null
  }
}

}  // namespace

std::string indentedJSON(const bj::value& value) {
  std::string out;
  appendIndented(out, value, 0);
  return out;
}

mcp::ToolResult jsonResult(const bj::value& value) {
  return {{mcp::Content::Text(indentedJSON(value))}, false};
}

// Moves the code into the text itself, for example "auth.readOnlyToken: this token can only read".
apierr::Error toolText(const apierr::Error& coded) {
  return apierr::Internal(coded.code + ": " + coded.msg);
}

// Only coded errors have a text meant for callers; the text of others may hold internal details,
// so it goes to the log alone.
apierr::Error toolError(const apierr::Error& err) {
  if (err.coded()) return toolText(err);
  log::printf("mcp: {}", err.text());
  return apierr::Internal("common.internalError: internal error");
}

// A boost::json object keeps insertion order, so the members are moved out, sorted and inserted
// again. Bytes are compared, not letters: "b", "a", "B" come out as "B", "a", "b".
bj::object sortedObject(bj::object o) {
  std::vector<std::pair<std::string, bj::value>> members;
  members.reserve(o.size());
  for (auto& [k, v] : o) members.emplace_back(std::string(k), std::move(v));
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  bj::object out;
  out.reserve(members.size());
  for (auto& [k, v] : members) out.emplace(k, std::move(v));
  return out;
}

std::string utc(std::int64_t seconds) {
  if (seconds <= 0) return "";
  std::chrono::sys_seconds t{std::chrono::seconds(seconds)};
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(t)));
}

std::string utcMs(std::int64_t milliseconds) {
  if (milliseconds <= 0) return "";
  // Both parts are non-negative after the check above. 1005 splits into 1 and 5, and the
  // three-digit padding gives "1970-01-01T00:00:01.005Z".
  std::int64_t s = milliseconds / 1000, ms = milliseconds % 1000;
  std::chrono::sys_seconds t{std::chrono::seconds(s)};
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z",
                     fmt::gmtime(std::chrono::system_clock::to_time_t(t)), ms);
}

// The ellipsis is added to the n code points, so a cut text has n + 1: "abcdef" with n = 3 gives
// "abc…".
std::string cutText(std::string_view s, std::size_t n) {
  if (utf8::length(s) <= n) return std::string(s);
  return std::string(utf8::prefix(s, n)) + "\u2026";
}

// Reads the members that serveMCP puts into the token. A missing token, a missing flag, a flag of
// another type and false all fail with the same error. A missing name does not fail; the actor is
// then just "Token: ".
Result<Actor> writeAccess(const mcp::CallContext& ctx) {
  if (!ctx.token) return Fail(toolText(errs::readOnlyToken));
  const bj::value* write = ctx.token->extra.if_contains("write");
  if (!write || !write->is_bool() || !write->get_bool()) return Fail(toolText(errs::readOnlyToken));
  std::string name;
  if (const bj::value* n = ctx.token->extra.if_contains("name"); n && n->is_string())
    name = n->get_string();
  return Actor{0, "Token: " + name};
}

// With nullable the type becomes a list such as ["string","null"], so an explicit null passes the
// schema; the readers in args.h then treat it like an absent member.
bj::object property(std::string_view type, std::string_view description, bool nullable) {
  bj::object p;
  if (nullable)
    p["type"] = bj::array{bj::string(type), "null"};
  else
    p["type"] = type;
  p["description"] = description;
  return p;
}

bj::object listProperty(std::string_view description, bool nullable) {
  bj::object p = property("array", description, nullable);
  p["items"] = bj::object{{"type", "string"}};
  return p;
}

// Null or any other value that is not a list gives an empty result, so callers that must tell
// absent from empty have to check before.
std::vector<std::string> textList(const bj::value& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const bj::value& e : v.get_array())
    if (e.is_string()) out.emplace_back(e.get_string());
  return out;
}

bj::array textArray(const std::vector<std::string>& items) {
  bj::array a;
  for (const std::string& s : items) a.emplace_back(s);
  return a;
}

// Properties {id, note} with note optional give required ["id"]. The names are collected before
// properties is moved into the schema, because they are gone from it afterwards.
bj::object objectSchema(bj::object properties, std::initializer_list<std::string_view> optional) {
  bj::array required;
  for (const auto& [name, _] : properties) {
    bool opt = false;
    for (auto o : optional) opt = opt || o == name;
    if (!opt) required.emplace_back(name);
  }
  bj::object schema{{"type", "object"}, {"properties", std::move(properties)}};
  // Left out when every property is optional, as some JSON Schema drafts do not allow an empty
  // list here.
  if (!required.empty()) schema["required"] = std::move(required);
  // Makes a misspelt argument name fail the schema instead of being ignored.
  schema["additionalProperties"] = false;
  return schema;
}

bj::object readAnnotations() { return bj::object{{"readOnlyHint", true}}; }

}  // namespace tvn::assistant
