/*
 * Compares two states of a project to produce history entries, and copies a caller's fields onto a
 * project. diffProject collects its entries in one vector through three helpers: single values are
 * compared as text, lists by the entries they gained or lost, and nested records member by member
 * through their JSON form. ProjectInput::apply is the step before it in a save: the caller keeps a
 * copy of the record, applies the fields, stores the result and then compares both.
 */
#include <algorithm>
#include <boost/json/object.hpp>

#include "json/read.h"
#include "json/write.h"
#include "server/projects/projects.h"

namespace tvn {
namespace {

std::string boolText(bool b) { return b ? "true" : "false"; }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

void addIfChanged(std::vector<ProjectChange>& out, std::string field, std::string from,
                  std::string to) {
  if (from == to) return;
  ProjectChange c;
  c.field = std::move(field);
  c.from = std::move(from);
  c.to = std::move(to);
  out.push_back(std::move(c));
}

// One entry with the removed and the added entries; nothing when only the
// order changed.
void addListChange(std::vector<ProjectChange>& out, std::string field,
                   const std::vector<std::string>& before, const std::vector<std::string>& after) {
  // Keeps the entries of the first list that the second lacks. With before {a, b} and after {b,
  // c}, removed is {a} and added is {c}. Only presence counts, so going from {a, a} to {a} records
  // nothing.
  auto missingFrom = [](const std::vector<std::string>& from, const std::vector<std::string>& in) {
    std::vector<std::string> out;
    for (const std::string& s : from)
      if (std::find(in.begin(), in.end(), s) == in.end()) out.push_back(s);
    return out;
  };
  const auto removed = missingFrom(before, after);
  const auto added = missingFrom(after, before);
  if (removed.empty() && added.empty()) return;
  ProjectChange c;
  c.field = std::move(field);
  c.from = joined(removed);
  c.to = joined(added);
  out.push_back(std::move(c));
}

// The record's JSON members by name, in byte order of their names.
template <class T>
std::map<std::string, boost::json::value> members(const T& record) {
  std::map<std::string, boost::json::value> out;
  // A record whose text does not parse to an object gives an empty map, and then no member changes
  // are reported.
  auto doc = json::parseFirst(json::write(record));
  if (doc && doc->is_object())
    for (const auto& m : doc->get_object()) out.emplace(std::string(m.key()), m.value());
  return out;
}

// "<prefix>.<member>" for each member that differs, skipping the ones named.
template <class T>
void addMemberChanges(std::vector<ProjectChange>& out, std::string_view prefix, const T& before,
                      const T& after, std::string_view skip) {
  const auto old = members(before);
  // Only the members of after are walked. One that before lacks is compared with the empty text;
  // one that only before has gives no entry.
  for (const auto& [name, value] : members(after)) {
    if (name == skip) continue;
    auto was = old.find(name);
    addIfChanged(out, std::string(prefix) + "." + name,
                 was == old.end() ? std::string() : jsonText(was->second), jsonText(value));
  }
}

}  // namespace

std::string jsonText(const boost::json::value& v) {
  // Null and the empty string give the same text, so a change from one to the other is not
  // recorded as a member change.
  if (v.is_null()) return {};
  if (v.is_string()) return std::string(v.get_string());
  return json::write(v);
}

std::vector<ProjectChange> diffProject(const Project& before, const Project& after) {
  std::vector<ProjectChange> out;
  addIfChanged(out, "name", before.name, after.name);
  addListChange(out, "origins", before.origins, after.origins);
  addIfChanged(out, "active", boolText(before.active), boolText(after.active));
  addIfChanged(out, "button_position", before.button_position, after.button_position);
  addIfChanged(out, "button_color", before.button_color, after.button_color);
  addIfChanged(out, "button_text", before.button_text, after.button_text);
  addIfChanged(out, "retention_days", std::to_string(before.retention_days),
               std::to_string(after.retention_days));
  addIfChanged(out, "replay", boolText(before.replay), boolText(after.replay));
  addIfChanged(out, "mask_all_text", boolText(before.mask_all_text), boolText(after.mask_all_text));
  addMemberChanges(out, "features", before.features, after.features, "claude_review");
  addListChange(out, "request_id_headers", before.request_id_headers, after.request_id_headers);
  addIfChanged(out, "log_link", before.log_link, after.log_link);
  // The ignore list is skipped here and compared as a list below, so its entry names just what was
  // removed and added instead of two whole JSON arrays.
  addMemberChanges(out, "error_options", before.error_options, after.error_options, "ignore");
  addListChange(out, "error_options.ignore", before.error_options.ignore,
                after.error_options.ignore);
  addIfChanged(out, "sourcemap_keep", std::to_string(before.sourcemap_keep),
               std::to_string(after.sourcemap_keep));
  return out;
}

Result<void> ProjectInput::apply(Project& p) const {
  // Merged first because it is the one step that can fail: TRY then returns before any of the
  // assignments below has run.
  if (features) p.features = TRY(p.features.Merge(*features));
  // From here on a given value overwrites even when it is empty: an empty origins list clears the
  // origins, while an absent one keeps them.
  if (name) p.name = *name;
  if (origins) p.origins = *origins;
  if (button_position) p.button_position = *button_position;
  if (button_color) p.button_color = *button_color;
  if (button_text) p.button_text = *button_text;
  if (active) p.active = *active;
  if (retention_days) p.retention_days = *retention_days;
  if (replay) p.replay = *replay;
  if (mask_all_text) p.mask_all_text = *mask_all_text;
  if (request_id_headers) p.request_id_headers = *request_id_headers;
  if (log_link) p.log_link = *log_link;
  if (error_options) p.error_options = *error_options;
  if (sourcemap_keep) p.sourcemap_keep = *sourcemap_keep;
  return {};
}

}  // namespace tvn
