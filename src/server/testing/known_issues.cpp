// The widget's known issues of a page and the tester's "Affects me too".
#include <boost/describe.hpp>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "server/core/errors.h"
#include "server/core/respond.h"
#include "server/intake/report_clean.h"
#include "server/testing/testing_api.h"

namespace tvn {
using namespace server;

namespace {

constexpr std::size_t kPageMax = 2000;
constexpr std::size_t kLangMax = 20;

struct KnownAnswer {
  std::vector<KnownIssue> issues;
};
BOOST_DESCRIBE_STRUCT(KnownAnswer, (), (issues))

struct AffectedBody {
  // Optional so that a missing value can be told from false: publicAffected takes a missing one as
  // true.
  std::optional<bool> affected;
  std::string comment;
  std::string name;
  std::string email;
  std::string lang;
};
BOOST_DESCRIBE_STRUCT(AffectedBody, (), (affected, comment, name, email, lang))

struct AffectedAnswer {
  std::int64_t count = 0;
  bool mine = false;
};
BOOST_DESCRIBE_STRUCT(AffectedAnswer, (), (count, mine))

std::optional<std::int64_t> positiveTaskID(std::string_view s) {
  std::int64_t n = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, n);
  // The whole text must be a number above zero: "12" passes, "12x" stops before the end, "0" and
  // "-3" fail the last test, and a number too large for 64 bits sets ec.
  if (s.empty() || ec != std::errc() || ptr != end || n <= 0) return std::nullopt;
  return n;
}

}  // namespace

void TestingApi::publicKnown(http::Response& w, const http::Request& r) {
  auto p = intake_.publicProject(w, r);
  if (!p) return;
  auto ref = testerVerified(w, r, *p, p->features.known_issues);
  if (!ref) return;
  const std::string page = truncate(r.query("path"), kPageMax);
  auto issues = store_.KnownIssues(p->id, page, *ref);
  if (!issues) return storeErr(w, issues.error());
  writeJSON(w, 200, KnownAnswer{std::move(*issues)});
}

void TestingApi::publicAffected(http::Response& w, const http::Request& r) {
  auto p = intake_.publicProject(w, r);
  if (!p) return;
  auto ref = testerVerified(w, r, *p, p->features.known_issues);
  if (!ref) return;
  // Read after the tester check, so a request without a valid proof gets that refusal whatever the
  // task id looks like.
  const auto tid = positiveTaskID(r.pathValue("tid"));
  if (!tid) return writeError(w, 404, errs::notFound);
  AffectedBody in;
  if (!decode(w, r, in)) return;

  const bool affected = in.affected.value_or(true);
  Result<std::int64_t> count = 0;
  if (affected) {
    const VerifiedIdentity who = projects_.testerContact(r, *p);
    std::string email(utf8::trimSpace(in.email));
    // The address typed in the body wins over the one from the headers.
    if (email.empty()) email = who.email;
    // An invalid address is dropped and the request goes on. The fallback has already run, so a
    // typed "abc" ends as no address, not as the one from the headers.
    if (!validEmail(email)) email.clear();
    email = std::string(utf8::prefix(email, kTesterEmailMax));
    const TesterInfo tester{*ref, who.id, truncate(in.name, kTesterNameMax), email};
    count = store_.AddAffected(p->id, *tid, tester, in.comment, truncate(in.lang, kLangMax));
  } else {
    // Removal needs only the tester's reference; name, comment and address in the body are
    // ignored.
    count = store_.RemoveAffected(p->id, *tid, *ref);
  }
  if (!count) return storeErr(w, count.error());
  writeJSON(w, 200, AffectedAnswer{*count, affected});
}

}  // namespace tvn
