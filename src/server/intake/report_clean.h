#pragma once
// Cleaning of the report that the widget sends, and the text helpers that
// every intake path shares.
#include <boost/describe.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text.h"
#include "store/reports/report.h"

namespace tvn {

// The identity data of the site's signed-in user as sent.
struct UserBody {
  std::string id;
  std::string name;
  std::string email;
  std::string signature;
};
BOOST_DESCRIBE_STRUCT(UserBody, (), (id, name, email, signature))

// The JSON object of the multipart part "report".
struct ReportBody {
  std::string kind;
  std::string name;
  std::string email;
  std::string comment;
  std::string url;
  std::string title;
  std::int64_t viewport_width = 0;
  std::int64_t viewport_height = 0;
  std::int64_t screen_width = 0;
  std::int64_t screen_height = 0;
  double pixel_ratio = 0;
  std::string language;
  std::string timezone;
  std::string release;
  UserBody user;
  boost::json::value context;      // as sent; null when absent
  boost::json::value annotations;  // as sent; null when absent
  std::string tester_key;
  std::string lang;
  std::int64_t task_id = 0;
};
BOOST_DESCRIBE_STRUCT(ReportBody, (),
                      (kind, name, email, comment, url, title, viewport_width, viewport_height,
                       screen_width, screen_height, pixel_ratio, language, timezone, release, user,
                       context, annotations, tester_key, lang, task_id))

// Checks the body and turns it into a new report. The body's kind, name, email
// and comment are left trimmed. The two switches are the project's
// request_ids and traceparent features, handed to the context cleaning.
[[nodiscard]] Result<Report> cleanReport(ReportBody& body, bool requestIDs, bool traceparent);

// A bare address (no display name, comment or quoting), at most 254 bytes,
// with a "." after its last "@".
bool validEmail(std::string_view s);

// One of "en", "de", "fr", "it", "es" for a browser or page language tag.
std::string langCode(std::string_view s);

}  // namespace tvn
