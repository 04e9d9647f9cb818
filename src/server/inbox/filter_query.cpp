/*
 * Turns the query parameters of a report listing into a ReportFilter. An absent or empty parameter
 * leaves its filter unset; a bad project, kind, status, date or q ends the parse with an error
 * naming it, while an unreadable task, limit or offset counts as 0. Dates become time_t seconds at
 * midnight in the server's local zone.
 */
#include "server/inbox/filter_query.h"

#include <charconv>
#include <ctime>

#include "base/date.h"
#include "base/utf8.h"
#include "server/inbox/codes.h"

namespace tvn::server {

// The whole text must be a number: "12" and "+12" give 12, while "12x", "" and a value beyond 64
// bits give nothing. The plus is stripped because from_chars does not accept one.
std::optional<std::int64_t> parseInt(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> localMidnight(std::string_view d, int dayOffset) {
  if (!isCalendarDate(d)) return std::nullopt;
  const int y = std::stoi(std::string(d.substr(0, 4)));
  const int m = std::stoi(std::string(d.substr(5, 2)));
  const int day = std::stoi(std::string(d.substr(8, 2)));
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = day + dayOffset;  // mktime carries into the next month or year
  tm.tm_isdst = -1;              // whichever offset the zone has on that day
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

Result<ReportFilter> parseReportFilter(const http::Request& r) {
  ReportFilter f;
  if (std::string v = r.query("project"); !v.empty()) {
    auto id = parseInt(v);
    if (!id || *id < 0) return Fail(errs::filterInvalid("project"));
    f.ProjectID = *id;
  }
  if (std::string v = r.query("kind"); !v.empty()) {
    if (!oneOf(kReportKinds, v)) return Fail(errs::filterInvalid("kind"));
    f.Kind = v;
  }
  if (std::string v = r.query("status"); !v.empty()) {
    if (!oneOf(kFilterStatuses, v)) return Fail(errs::filterInvalid("status"));
    f.Status = v;
  }
  if (std::string v = r.query("from"); !v.empty()) {
    auto t = localMidnight(v, 0);
    if (!t) return Fail(errs::filterInvalid("from"));
    f.From = *t;
  }
  if (std::string v = r.query("to"); !v.empty()) {
    // For 2024-01-31 tm_mday becomes 32, which gives midnight of 1 February; adding 86400 seconds
    // instead would be off on days when the clocks change.
    auto t = localMidnight(v, 1);  // the named day is included
    if (!t) return Fail(errs::filterInvalid("to"));
    f.To = *t;
  }
  if (std::string v = r.query("q"); !v.empty()) {
    if (utf8::length(v) > static_cast<std::size_t>(errs::kQueryMaxChars))
      return Fail(errs::filterInvalid("q"));
    f.Query = v;
  }
  f.WithErrors = r.query("errors") == "1";
  f.TaskID = parseInt(r.query("task")).value_or(0);
  f.Release = r.query("release");
  f.Limit = parseInt(r.query("limit")).value_or(0);
  f.Offset = parseInt(r.query("offset")).value_or(0);
  return f;
}

}  // namespace tvn::server
