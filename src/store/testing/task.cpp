// A task's normal form and checks, and who sees it on which day.
#include "store/testing/task.h"

#include <algorithm>

#include "base/date.h"
#include "base/url_ref.h"
#include "base/utf8.h"
#include "store/projects/project.h"
#include "store/testing/codes.h"

namespace tvn {

namespace {

constexpr std::size_t kTitleMax = 200;
constexpr std::size_t kDescriptionMax = 20000;
constexpr std::size_t kStepsMax = 50;
constexpr std::size_t kStepMax = 500;
constexpr std::size_t kAudienceMax = 500;
// This limit and the next are compared with size() in bytes; title, description and step texts are
// measured with utf8::length instead.
constexpr std::size_t kAudienceEntryBytes = 254;
constexpr std::size_t kStartURLBytes = 2048;

std::string trimmed(std::string_view s) { return std::string(utf8::trimSpace(s)); }

Result<void> cleanStartURL(std::string& url, const std::vector<std::string>& origins) {
  url = trimmed(url);
  if (url.empty()) return {};
  if (url.size() > kStartURLBytes) return Fail(errs::taskStartURLInvalid);
  if (url.front() == '/') {
    // A browser reads "//host/page" as an address on another host and treats a backslash like a
    // slash, so neither counts as a path within the project.
    if (url.starts_with("//") || url.find_first_of("\\ \t\n") != std::string::npos)
      return Fail(errs::taskStartURLInvalid);
    return {};
  }
  auto u = store::parseURLRef(url);
  if (!u || u->opaque || (u->scheme != "http" && u->scheme != "https") || u->host.empty())
    return Fail(errs::taskStartURLInvalid);
  std::string host = u->bracketed ? "[" + u->host + "]" : u->host;
  if (u->portColon) host += ":" + u->port;
  auto origin = normalizeOrigin(u->scheme + "://" + host);
  if (!origin || std::find(origins.begin(), origins.end(), *origin) == origins.end())
    return Fail(errs::taskStartURLInvalid);
  return {};
}

}  // namespace

bool validTaskDate(std::string_view t) { return t.empty() || isCalendarDate(t); }

std::string shortTester(std::string_view ref) { return std::string(ref.substr(0, 12)); }

// Fields are cleaned in place one after another and the first failure returns, so a task refused
// for its dates already has its title, steps and audience replaced.
Result<void> Task::Clean(const std::vector<std::string>& origins) {
  title = trimmed(title);
  if (title.empty() || utf8::length(title) > kTitleMax) return Fail(errs::taskTitleRequired);

  if (utf8::length(description) > kDescriptionMax) return Fail(errs::taskTooLong);

  std::vector<std::string> keptSteps;
  for (const std::string& s : steps) {
    std::string step = trimmed(s);
    if (step.empty()) continue;
    if (utf8::length(step) > kStepMax) return Fail(errs::taskTooLong);
    keptSteps.push_back(std::move(step));
  }
  // Blank steps were dropped before this count, so 55 steps with 5 blank ones pass.
  if (keptSteps.size() > kStepsMax) return Fail(errs::taskTooLong);
  steps = std::move(keptSteps);

  std::vector<std::string> kept;
  for (const std::string& a : audience) {
    std::string entry = utf8::lower(utf8::trimSpace(a));
    if (entry.empty() || entry.size() > kAudienceEntryBytes) continue;
    // Compared after trimming and lowercasing, so "QA" and "qa " become one entry. inAudience
    // relies on this stored form.
    if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
    kept.push_back(std::move(entry));
  }
  if (kept.size() > kAudienceMax) return Fail(errs::taskTooLong);
  audience = std::move(kept);

  starts_on = trimmed(starts_on);
  ends_on = trimmed(ends_on);
  if (!validTaskDate(starts_on) || !validTaskDate(ends_on)) return Fail(errs::taskDateInvalid);
  // Zero-padded dates sort as text in calendar order, month 09 before 10. Equal dates are allowed
  // and make a one-day task.
  if (!starts_on.empty() && !ends_on.empty() && starts_on > ends_on)
    return Fail(errs::taskDateInvalid);

  return cleanStartURL(start_url, origins);
}

// Both end days are included, and an empty date leaves that side open.
bool Task::ForTester(std::string_view day, std::string_view identifyID,
                     std::string_view email) const {
  if (!active || archived_at != 0) return false;
  if (!starts_on.empty() && day < std::string_view(starts_on)) return false;
  if (!ends_on.empty() && day > std::string_view(ends_on)) return false;
  return inAudience(identifyID, email);
}

// An empty audience means everyone; otherwise the id or the email must be listed, and a blank one
// never matches. TaskProgressFor calls this directly, so its open count ignores dates and
// archiving.
bool Task::inAudience(std::string_view identifyID, std::string_view email) const {
  if (audience.empty()) return true;
  const std::string id = utf8::lower(utf8::trimSpace(identifyID));
  const std::string mail = utf8::lower(utf8::trimSpace(email));
  auto listed = [&](const std::string& v) {
    return !v.empty() && std::find(audience.begin(), audience.end(), v) != audience.end();
  };
  return listed(id) || listed(mail);
}

}  // namespace tvn
