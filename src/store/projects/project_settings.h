#pragma once
// The two small settings records inside a project: the feature switches and the
// options of automatic error capture, with their defaults, their tolerant
// reading from stored text, and their checks.
#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tvn {

struct Features {
  bool annotate = false;
  bool request_ids = false;
  bool traceparent = false;
  bool tester_feedback = false;
  bool tester_email = false;
  bool test_tasks = false;
  bool error_capture = false;
  bool known_issues = false;
  bool claude_review = false;  // stored and returned, switches nothing

  // Every switch by name, claude_review included.
  std::map<std::string, bool> asMap() const;
  // The names of the switches that are on and do something, in featureOrder.
  std::vector<std::string> Active() const;
  // The record with the named switches set; an unknown name (matched exactly)
  // gives project.featureUnknown and nothing of the changes is applied.
  [[nodiscard]] Result<Features> Merge(const std::map<std::string, bool>& changes) const;

  friend bool operator==(const Features&, const Features&) = default;
};
BOOST_DESCRIBE_STRUCT(Features, (),
                      (annotate, request_ids, traceparent, tester_feedback, tester_email,
                       test_tasks, error_capture, known_issues, claude_review))

// The nine switch names in record order.
const std::vector<std::string>& featureOrder();
// annotate, request_ids and tester_feedback on, the rest off.
Features defaultFeatures();
// The stored text read over the defaults: an absent member, one that is not a
// boolean and a text that is not a JSON object keep the defaults. Never fails.
Features ParseFeatures(std::string_view stored);

struct ErrorOptions {
  bool requests = false;
  bool requests_4xx = false;
  bool console = false;
  std::int64_t sample_rate = 0;
  std::int64_t max_per_session = 0;
  std::vector<std::string> ignore;

  // Checks the ranges, then trims the ignore patterns and drops empty and
  // repeated ones in place.
  [[nodiscard]] Result<void> Clean();

  friend bool operator==(const ErrorOptions&, const ErrorOptions&) = default;
};
BOOST_DESCRIBE_STRUCT(ErrorOptions, (),
                      (requests, requests_4xx, console, sample_rate, max_per_session, ignore))

// The five ignore patterns every project starts with.
const std::vector<std::string>& defaultErrorIgnore();
// requests on, sample rate 100, 10 per session and the default ignore patterns.
ErrorOptions defaultErrorOptions();
// The stored text read over the defaults like ParseFeatures; an ignore of null
// is an empty list, an ignore array replaces the default patterns.
ErrorOptions ParseErrorOptions(std::string_view stored);

}  // namespace tvn
