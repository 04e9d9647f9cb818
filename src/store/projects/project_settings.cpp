/*
 * Supplies the default feature switches and error options, and reads stored JSON over them so that
 * absent or unusable members keep their defaults. The feature methods walk the members through
 * Boost.Describe, so names in maps and requests are the member names themselves. Only the display
 * order in featureOrder is a separate list and has to be kept in step by hand.
 */
#include "store/projects/project_settings.h"

#include <algorithm>
#include <boost/json/value.hpp>

#include "base/utf8.h"
#include "json/bind.h"
#include "json/read.h"
#include "store/projects/codes.h"

namespace tvn {
namespace {

// Binds each member of the stored object on its own, so that one member of the
// wrong type keeps its default while the others still apply.
template <class T>
void readOver(std::string_view stored, T& target) {
  if (stored.empty()) return;
  auto doc = json::parseFirst(stored);
  if (!doc || !doc->is_object()) return;
  for (const auto& member : doc->get_object()) {
    // Binding into a copy keeps a half-bound member out of target. With {"sample_rate": "x",
    // "requests": false} the rate stays 100 and requests still turns off.
    T trial = target;
    json::BindResult result;
    json::detail::bindMember(member.key(), member.value(), trial, "", result);
    if (result) target = std::move(trial);
  }
}

}  // namespace

// Each name must be a described member of Features, since Active looks it up with at(), which
// throws on an unknown key. A switch not listed here never shows up in Active.
const std::vector<std::string>& featureOrder() {
  static const std::vector<std::string> order = {
      "annotate",   "request_ids",   "traceparent",  "tester_feedback", "tester_email",
      "test_tasks", "error_capture", "known_issues", "claude_review"};
  return order;
}

Features defaultFeatures() {
  Features f;
  f.annotate = true;
  f.request_ids = true;
  f.tester_feedback = true;
  return f;
}

Features ParseFeatures(std::string_view stored) {
  Features f = defaultFeatures();
  readOver(stored, f);
  return f;
}

std::map<std::string, bool> Features::asMap() const {
  std::map<std::string, bool> out;
  boost::mp11::mp_for_each<
      boost::describe::describe_members<Features, boost::describe::mod_public>>(
      [&](auto member) { out[member.name] = this->*member.pointer; });
  return out;
}

// Lists the switched-on features in featureOrder's order, not the map's alphabetical one;
// claude_review is left out even when on.
std::vector<std::string> Features::Active() const {
  const std::map<std::string, bool> on = asMap();
  std::vector<std::string> out;
  for (const std::string& name : featureOrder())
    if (name != "claude_review" && on.at(name)) out.push_back(name);
  return out;
}

// Changes go into a copy, so an unknown name yields an error and no partly merged result. Switches
// not named in changes keep their value.
Result<Features> Features::Merge(const std::map<std::string, bool>& changes) const {
  Features out = *this;
  for (const auto& [name, on] : changes) {
    bool found = false;
    boost::mp11::mp_for_each<
        boost::describe::describe_members<Features, boost::describe::mod_public>>([&](auto member) {
      if (member.name == name) {
        out.*member.pointer = on;
        found = true;
      }
    });
    if (!found) return Fail(errs::featureUnknown(name));
  }
  return out;
}

const std::vector<std::string>& defaultErrorIgnore() {
  static const std::vector<std::string> patterns = {"ResizeObserver loop", "chrome-extension://",
                                                    "moz-extension://", "safari-extension://",
                                                    "safari-web-extension://"};
  return patterns;
}

ErrorOptions defaultErrorOptions() {
  ErrorOptions o;
  o.requests = true;
  o.sample_rate = 100;
  o.max_per_session = 10;
  o.ignore = defaultErrorIgnore();
  return o;
}

ErrorOptions ParseErrorOptions(std::string_view stored) {
  ErrorOptions o = defaultErrorOptions();
  readOver(stored, o);
  return o;
}

// The new pattern list replaces ignore only after all checks have passed, so a failure leaves the
// options as they were.
Result<void> ErrorOptions::Clean() {
  if (sample_rate < 1 || sample_rate > 100) return Fail(errs::errorSampleInvalid);
  if (max_per_session < 1 || max_per_session > errs::kErrorMaxPerSession)
    return Fail(errs::errorMaxInvalid);
  std::vector<std::string> kept;
  for (const std::string& raw : ignore) {
    const std::string_view p = utf8::trimSpace(raw);
    // Blanks and repeats are dropped first and so do not count towards the pattern limit. An empty
    // list is valid.
    if (p.empty() || std::find(kept.begin(), kept.end(), p) != kept.end()) continue;
    // Measured after trimming, so surrounding spaces do not use up the 200 characters.
    if (utf8::length(p) > static_cast<std::size_t>(errs::kIgnorePatternMaxChars))
      return Fail(errs::errorIgnoreTooLong);
    kept.emplace_back(p);
  }
  if (kept.size() > static_cast<std::size_t>(errs::kMaxIgnorePatterns))
    return Fail(errs::errorIgnoreTooMany);
  ignore = std::move(kept);
  return {};
}

}  // namespace tvn
