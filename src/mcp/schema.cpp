/*
 * Checks a JSON value against a set of JSON Schema keywords and returns the first mismatch as
 * text, or nullopt if the value fits. validate starts check at the root with an empty path; check
 * tests type, enum, numeric bounds, object members and array items in that order. It calls itself
 * for members and items, passing a longer path that ends up in front of the reason. Keywords it
 * does not read have no effect.
 */
#include "mcp/schema.h"

#include <cmath>

#include "base/quote.h"
#include "json/write.h"

namespace tvn::mcp {

namespace bj = boost::json;

namespace {

std::string typeOf(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null:
      return "null";
    case bj::kind::bool_:
      return "boolean";
    case bj::kind::int64:
    case bj::kind::uint64:
      return "integer";
    case bj::kind::double_: {
      double d = v.get_double();
      // A double without a fraction counts as an integer, so 3.0 satisfies "integer" and 3.5 does
      // not. Infinity equals its own truncation, hence the separate finite test.
      return std::isfinite(d) && std::trunc(d) == d ? "integer" : "number";
    }
    case bj::kind::string:
      return "string";
    case bj::kind::array:
      return "array";
    case bj::kind::object:
      return "object";
  }
  return "null";
}

bool typeMatches(std::string_view want, const std::string& have) {
  // Works one way only: "number" accepts an integer, but "integer" does not accept 3.5.
  return want == have || (want == "number" && have == "integer");
}

// The caller must have made sure that v is a number, since whatever is not an integer kind is read
// as a double.
double numberOf(const bj::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return v.get_double();
}

std::string at(const std::string& path, const std::string& reason) {
  return path.empty() ? reason : path + ": " + reason;
}

std::optional<std::string> check(const bj::object& schema, const bj::value& v,
                                 const std::string& path) {
  const std::string have = typeOf(v);
  if (auto it = schema.find("type"); it != schema.end()) {
    bool ok = false;
    std::string wanted;
    if (it->value().is_string()) {
      ok = typeMatches(it->value().get_string(), have);
      wanted = quoteGo(std::string_view(it->value().get_string()));
    } else if (it->value().is_array()) {
      // A list of types is a union: one match is enough, and the names are joined with " or " for
      // the message.
      for (const auto& t : it->value().get_array()) {
        if (!t.is_string()) continue;
        ok = ok || typeMatches(t.get_string(), have);
        wanted += (wanted.empty() ? "" : " or ") + quoteGo(std::string_view(t.get_string()));
      }
    }
    if (!ok)
      return at(path,
                "type: " + json::write(v) + " has type " + quoteGo(have) + ", want " + wanted);
  }
  if (auto it = schema.find("enum"); it != schema.end() && it->value().is_array()) {
    bool found = false;
    for (const auto& e : it->value().get_array()) found = found || e == v;
    if (!found) return at(path, "enum: " + json::write(v) + " is not one of the allowed values");
  }
  // Both bounds are inclusive: with a minimum of 1, the value 1 passes and 0 is refused. Values
  // that are not numbers skip the bounds.
  if (v.is_number()) {
    if (auto it = schema.find("minimum"); it != schema.end() && it->value().is_number())
      if (numberOf(v) < numberOf(it->value()))
        return at(path, "minimum: " + json::write(v) + " is less than " + json::write(it->value()));
    if (auto it = schema.find("maximum"); it != schema.end() && it->value().is_number())
      if (numberOf(v) > numberOf(it->value()))
        return at(path,
                  "maximum: " + json::write(v) + " is greater than " + json::write(it->value()));
  }
  if (v.is_object()) {
    const bj::object& o = v.get_object();
    if (auto it = schema.find("required"); it != schema.end() && it->value().is_array()) {
      // Gathers all missing names so that one message reports them together, before any member is
      // looked at.
      std::string missing;
      for (const auto& name : it->value().get_array())
        if (name.is_string() && !o.contains(name.get_string()))
          missing += (missing.empty() ? "" : ", ") + quoteGo(std::string_view(name.get_string()));
      if (!missing.empty()) return at(path, "required: missing properties: [" + missing + "]");
    }
    const bj::object* props = nullptr;
    if (auto it = schema.find("properties"); it != schema.end() && it->value().is_object())
      props = &it->value().get_object();
    bool closed = false;
    // Only a literal false closes the object. Otherwise members that "properties" does not list
    // are accepted without a check.
    if (auto it = schema.find("additionalProperties"); it != schema.end())
      closed = it->value().is_bool() ? !it->value().get_bool() : false;
    for (const auto& [name, member] : o) {
      const bj::value* sub = props ? props->if_contains(name) : nullptr;
      std::string where = (path.empty() ? "" : path + ".") + quoteGo(std::string_view(name));
      if (!sub) {
        if (closed)
          return at(path, "unexpected additional property " + quoteGo(std::string_view(name)));
        continue;
      }
      // A listed property whose schema is not an object counts as known, but its value is not
      // examined.
      if (sub->is_object())
        if (auto r = check(sub->get_object(), member, "property " + where)) return r;
    }
  }
  if (v.is_array()) {
    if (auto it = schema.find("items"); it != schema.end() && it->value().is_object()) {
      const auto& items = v.get_array();
      // Item numbers start at 0, so the third element of a top-level property "steps" is reported
      // under the path: property "steps" item 2.
      for (std::size_t i = 0; i < items.size(); ++i)
        if (auto r = check(it->value().get_object(), items[i],
                           (path.empty() ? "item " : path + " item ") + std::to_string(i)))
          return r;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> validate(const bj::value& schema, const bj::value& value) {
  // A schema that is not an object, null included, sets no limits, so every value passes.
  if (!schema.is_object()) return std::nullopt;
  return check(schema.get_object(), value, "");
}

}  // namespace tvn::mcp
