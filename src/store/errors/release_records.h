#pragma once
// Releases as gathered from everything that carries a release name: reports,
// error tallies, users, groups, regressions and source maps. The empty name
// stands for "without release".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"
#include "store/errors/error_views.h"

namespace tvn {

// The longest release note, in code points before trimming.
inline constexpr std::size_t kReleaseNoteMax = 2000;

struct ReleaseSummary {
  std::string release;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
  std::int64_t reports = 0;
  std::int64_t testers = 0;
  std::int64_t errors = 0;
  std::int64_t users = 0;
  std::int64_t new_groups = 0;
  std::int64_t regressions = 0;
  std::int64_t groups = 0;
  std::int64_t sourcemaps = 0;
  std::string note;
};
BOOST_DESCRIBE_STRUCT(ReleaseSummary, (),
                      (release, first_seen, last_seen, reports, testers, errors, users, new_groups,
                       regressions, groups, sourcemaps, note))
TVN_JSON_OMIT_EMPTY(ReleaseSummary, note)

// An error group as seen from one release.
struct ReleaseGroup : ErrorGroup {
  std::int64_t in_release = 0;
  bool is_new = false;
  bool regressed = false;
};
BOOST_DESCRIBE_STRUCT(ReleaseGroup, (ErrorGroup), (in_release, is_new, regressed))

struct ReleaseTaskProblem {
  std::int64_t task_id = 0;
  std::string title;
  std::int64_t reports = 0;
};
BOOST_DESCRIBE_STRUCT(ReleaseTaskProblem, (), (task_id, title, reports))

// A group present in both of two compared releases.
struct ReleaseBoth : ErrorGroup {
  std::int64_t a = 0;
  std::int64_t b = 0;
  double rate_a = 0;
  double rate_b = 0;
};
BOOST_DESCRIBE_STRUCT(ReleaseBoth, (ErrorGroup), (a, b, rate_a, rate_b))

struct ReleaseComparison {
  std::vector<ReleaseGroup> only_a;
  std::vector<ReleaseGroup> only_b;
  std::vector<ReleaseBoth> both;
};

// Occurrences per affected user rounded half up to two decimals; the count
// itself when no user is known.
double releaseRate(std::int64_t count, std::int64_t users);

// Splits the groups of release A (with usersA) and B (with usersB): those
// only in A in A's order, those only in B in B's order, and those in both in
// A's order with their counts and rates.
ReleaseComparison compareReleaseGroups(const std::vector<ReleaseGroup>& a, std::int64_t usersA,
                                       const std::vector<ReleaseGroup>& b, std::int64_t usersB);

// The total order of the summary list: by first seen, newest first, equal
// times by name descending in bytes; the empty name last.
bool releaseBefore(const ReleaseSummary& x, const ReleaseSummary& y);

}  // namespace tvn
