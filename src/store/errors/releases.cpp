// Release summaries gathered from every table that carries a release name,
// a release's error groups and test tasks, release notes, and the comparison
// of two releases' groups.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "base/utf8.h"
#include "store/codes.h"
#include "store/errors/error_ops.h"

namespace tvn {

namespace {

using Summaries = std::map<std::string, ReleaseSummary, std::less<>>;

// Finds or makes the summary of a release. A fresh one carries its name and zeros, so the queries
// in Releases can meet a release in whatever order.
ReleaseSummary& entry(Summaries& all, const std::string& name) {
  auto [it, fresh] = all.try_emplace(name);
  if (fresh) it->second.release = name;
  return it->second;
}

// Widens the period of a summary. A first_seen of 0 means not set yet, so a first of 0 or less is
// passed over and cannot win as the smallest. 100 to 200 merged with 50 to 150 gives 50 to 200.
void mergePeriod(ReleaseSummary& s, std::int64_t first, std::int64_t last) {
  if (first > 0 && (s.first_seen == 0 || s.first_seen > first)) s.first_seen = first;
  if (last > s.last_seen) s.last_seen = last;
}

// A report's tester: its identity's id, else its tester reference, else its
// e-mail address (ASCII letters folded), else its name. Each kind is tagged,
// so an id never counts as the same tester as an equal name. Read from the
// covering index reports_release_testers; "{}" (no identity) skips the JSON.
constexpr std::string_view kReleaseReports =
    "SELECT release, COUNT(*), COUNT(DISTINCT CASE "
    "WHEN identify <> '{}' AND json_valid(identify) AND COALESCE(json_extract(identify, '$.id'), "
    "'') <> '' "
    "THEN 'i:' || json_extract(identify, '$.id') "
    "WHEN tester_ref <> '' THEN 't:' || tester_ref "
    "WHEN email <> '' THEN 'e:' || lower(email) "
    "ELSE 'n:' || name END), MIN(created_at), MAX(created_at) "
    "FROM reports WHERE project_id = ? GROUP BY release";

constexpr std::string_view kReleaseGroupFrom =
    "FROM error_groups g JOIN projects p ON p.id = g.project_id "
    "LEFT JOIN tickets t ON t.id = g.ticket_id ";

// Ends in a comma because each query appends its in_release, is_new and regressed columns. The
// order has to match the scan in ReleaseGroups, which reads by position.
constexpr std::string_view kReleaseGroupColumns =
    "SELECT g.id, g.project_id, p.name, g.fingerprint, g.kind, g.title, g.culprit, g.message, "
    "g.status, g.count, g.users, g.first_seen, g.last_seen, g.last_release, g.resolved_at, "
    "g.ticket_id, COALESCE(t.title, ''), COALESCE(t.col, ''), ";

}  // namespace

double releaseRate(std::int64_t count, std::int64_t users) {
  if (users <= 0) return static_cast<double>(count);
  // Adding 0.5 before cutting rounds half up: 1 occurrence for 8 users is 0.125, scaled 12.5 + 0.5
  // = 13, so 0.13.
  const double scaled = static_cast<double>(count) / static_cast<double>(users) * 100.0 + 0.5;
  return std::trunc(scaled) / 100.0;
}

bool releaseBefore(const ReleaseSummary& x, const ReleaseSummary& y) {
  if (x.release.empty() != y.release.empty()) return y.release.empty();
  if (x.first_seen != y.first_seen) return x.first_seen > y.first_seen;
  // std::string compares as unsigned bytes through char_traits<char>.
  return x.release > y.release;
}

// Groups are matched by id. With 1, 2, 3 in A and 3, 4, 2 in B, only_a is 1, both is 2, 3 and
// only_b is 4.
ReleaseComparison compareReleaseGroups(const std::vector<ReleaseGroup>& a, std::int64_t usersA,
                                       const std::vector<ReleaseGroup>& b, std::int64_t usersB) {
  std::unordered_map<std::int64_t, const ReleaseGroup*> inB;
  for (const ReleaseGroup& g : b) inB.emplace(g.id, &g);
  std::unordered_map<std::int64_t, bool> inA;
  ReleaseComparison out;
  for (const ReleaseGroup& g : a) {
    inA.emplace(g.id, true);
    auto other = inB.find(g.id);
    if (other == inB.end()) {
      out.only_a.push_back(g);
      continue;
    }
    ReleaseBoth both;
    static_cast<ErrorGroup&>(both) = static_cast<const ErrorGroup&>(g);
    both.a = g.in_release;
    both.b = other->second->in_release;
    // Each count is divided by the one user number given for its release, not by the group's own
    // users, so releases of different reach can be compared.
    both.rate_a = releaseRate(both.a, usersA);
    both.rate_b = releaseRate(both.b, usersB);
    out.both.push_back(std::move(both));
  }
  for (const ReleaseGroup& g : b)
    if (!inA.contains(g.id)) out.only_b.push_back(g);
  return out;
}

// Each query adds its share to the summaries in all, keyed by release name. A release appears if
// at least one query other than the notes names it, which is why the notes come last. Each block
// ends its statement before the next one starts.
Result<std::vector<ReleaseSummary>> ErrorOps::Releases(std::int64_t projectID) {
  return withConn([&](Conn& c) -> Result<std::vector<ReleaseSummary>> {
    Summaries all;
    {
      store::Stmt rows = TRY(c.query(kReleaseReports, projectID));
      while (TRY(rows.next())) {
        ReleaseSummary& s = entry(all, rows.text(0));
        s.reports = rows.get<std::int64_t>(1);
        s.testers = rows.get<std::int64_t>(2);
        mergePeriod(s, rows.get<std::int64_t>(3), rows.get<std::int64_t>(4));
      }
    }
    {
      // There is one row per group and release, so COUNT(*) is the number of groups and
      // SUM(r.count) their occurrences.
      store::Stmt rows = TRY(
          c.query("SELECT r.release, SUM(r.count), COUNT(*), MIN(r.first_seen), MAX(r.last_seen) "
                  "FROM error_groups g JOIN error_group_releases r ON r.group_id = g.id "
                  "WHERE g.project_id = ? GROUP BY r.release",
                  projectID));
      while (TRY(rows.next())) {
        ReleaseSummary& s = entry(all, rows.text(0));
        s.errors = rows.get<std::int64_t>(1);
        s.groups = rows.get<std::int64_t>(2);
        mergePeriod(s, rows.get<std::int64_t>(3), rows.get<std::int64_t>(4));
      }
    }
    {
      // Occurrences without release: what each group counted beyond its tallies.
      store::Stmt rows = TRY(
          c.queryRow("SELECT COALESCE(SUM(d), 0), COUNT(*), COALESCE(MIN(first_seen), 0), "
                     "COALESCE(MAX(last_seen), 0) FROM (SELECT g.count - COALESCE("
                     "(SELECT SUM(r.count) FROM error_group_releases r WHERE r.group_id = g.id), "
                     "0) AS d, g.first_seen, g.last_seen FROM error_groups g "
                     "WHERE g.project_id = ?) WHERE d > 0",
                     projectID));
      // A group with count 10 and tallies of 4 and 3 leaves d = 3 for the empty name. The period
      // merged here is that of the whole groups, not of the occurrences without release alone. The
      // aggregate yields a row even when no group qualifies, hence the test for a positive sum.
      if (const auto sum = rows.get<std::int64_t>(0); sum > 0) {
        ReleaseSummary& s = entry(all, "");
        s.errors += sum;
        s.groups += rows.get<std::int64_t>(1);
        mergePeriod(s, rows.get<std::int64_t>(2), rows.get<std::int64_t>(3));
      }
    }
    {
      // One row per user and release in the project, so a user hit by several groups counts once.
      // No period is merged: a release known from here alone keeps first_seen 0.
      store::Stmt rows =
          TRY(c.query("SELECT release, COUNT(*) FROM error_release_users WHERE project_id = ? "
                      "GROUP BY release",
                      projectID));
      while (TRY(rows.next())) entry(all, rows.text(0)).users = rows.get<std::int64_t>(1);
    }
    {
      store::Stmt rows =
          TRY(c.query("SELECT first_release, COUNT(*) FROM error_groups WHERE project_id = ? "
                      "GROUP BY first_release",
                      projectID));
      while (TRY(rows.next())) entry(all, rows.text(0)).new_groups = rows.get<std::int64_t>(1);
    }
    {
      // In a regression entry to_value is the release that reopened the group, as recordOne writes
      // it. Entries are counted, not groups.
      store::Stmt rows =
          TRY(c.query("SELECT h.to_value, COUNT(*) FROM error_groups g "
                      "JOIN error_group_history h ON h.group_id = g.id "
                      "WHERE g.project_id = ? AND h.kind = 'regression' GROUP BY h.to_value",
                      projectID));
      while (TRY(rows.next())) entry(all, rows.text(0)).regressions = rows.get<std::int64_t>(1);
    }
    {
      // An uploaded map counts toward the period too, so a release can be first seen through its
      // map before anything is reported from it.
      store::Stmt rows =
          TRY(c.query("SELECT release, COUNT(*), MIN(created_at), MAX(created_at) FROM sourcemaps "
                      "WHERE project_id = ? GROUP BY release",
                      projectID));
      while (TRY(rows.next())) {
        ReleaseSummary& s = entry(all, rows.text(0));
        s.sourcemaps = rows.get<std::int64_t>(1);
        mergePeriod(s, rows.get<std::int64_t>(2), rows.get<std::int64_t>(3));
      }
    }
    {
      store::Stmt rows =
          TRY(c.query("SELECT release, note FROM release_notes WHERE project_id = ? AND note <> ''",
                      projectID));
      // Uses find and not entry: a note for a release that nothing else names must not bring up a
      // summary of its own.
      while (TRY(rows.next()))
        if (auto it = all.find(rows.text(0)); it != all.end()) it->second.note = rows.text(1);
    }
    std::vector<ReleaseSummary> out;
    out.reserve(all.size());
    for (auto& [name, s] : all) out.push_back(std::move(s));
    // The map's keys are unique, so releaseBefore leaves no ties and std::sort gives one fixed
    // order.
    std::sort(out.begin(), out.end(), releaseBefore);
    return out;
  });
}

// Gathers all summaries to pick one, so it costs as much as Releases. The empty name finds the
// summary without release; an unknown name gives errs::notFound.
Result<ReleaseSummary> ErrorOps::Release(std::int64_t projectID, std::string_view name) {
  std::vector<ReleaseSummary> all = TRY(Releases(projectID));
  for (ReleaseSummary& s : all)
    if (s.release == name) return std::move(s);
  return Fail(errs::notFound);
}

Result<std::vector<ReleaseGroup>> ErrorOps::ReleaseGroups(std::int64_t projectID,
                                                          std::string_view name) {
  return withConn([&](Conn& c) -> Result<std::vector<ReleaseGroup>> {
    store::Stmt rows;
    if (!name.empty()) {
      // The placeholder in the join comes before the one in WHERE, so name is bound ahead of
      // projectID.
      rows = TRY(c.query(
          std::string(kReleaseGroupColumns) +
              "r.count, g.first_release = r.release, EXISTS (SELECT 1 FROM error_group_history h "
              "WHERE h.group_id = g.id AND h.kind = 'regression' AND h.to_value = r.release) " +
              std::string(kReleaseGroupFrom) +
              "JOIN error_group_releases r ON r.group_id = g.id AND r.release = ? "
              "WHERE g.project_id = ?",
          name, projectID));
    } else {
      // The outer SELECT lets WHERE use the computed in_release: groups whose tallies add up to
      // their full count have nothing without release and drop out.
      rows = TRY(c.query(
          "SELECT * FROM (" + std::string(kReleaseGroupColumns) +
              "g.count - COALESCE((SELECT SUM(r.count) FROM error_group_releases r "
              "WHERE r.group_id = g.id), 0) AS in_release, g.first_release = '', 0 " +
              std::string(kReleaseGroupFrom) + "WHERE g.project_id = ?) WHERE in_release > 0",
          projectID));
    }
    std::vector<ReleaseGroup> out;
    while (TRY(rows.next())) {
      ReleaseGroup g;
      rows.scan(g.id, g.project_id, g.project_name, g.fingerprint, g.kind, g.title, g.culprit,
                g.message, g.status, g.count, g.users, g.first_seen, g.last_seen, g.last_release,
                g.resolved_at, g.ticket_id, g.ticket_title, g.ticket_column, g.in_release, g.is_new,
                g.regressed);
      out.push_back(std::move(g));
    }
    // New or regressed groups lead, then the larger count in the release: new with 2, old with 50
    // and regressed with 7 come out as 7, 2, 50. Ties keep the order of the rows as read.
    std::stable_sort(out.begin(), out.end(), [](const ReleaseGroup& x, const ReleaseGroup& y) {
      const bool xFirst = x.is_new || x.regressed;
      const bool yFirst = y.is_new || y.regressed;
      if (xFirst != yFirst) return xFirst;
      return x.in_release > y.in_release;
    });
    return out;
  });
}

Result<std::vector<ReleaseTaskProblem>> ErrorOps::ReleaseTaskProblems(std::int64_t projectID,
                                                                      std::string_view name) {
  return withConn([&](Conn& c) -> Result<std::vector<ReleaseTaskProblem>> {
    std::vector<ReleaseTaskProblem> out;
    // Counts the reports per task first and then joins the titles. Reports without a task are left
    // out, and so are tasks that have no row in test_tasks. Equal counts go by title.
    store::Stmt rows =
        TRY(c.query("SELECT k.id, k.title, c.n FROM (SELECT task_id, COUNT(*) AS n FROM reports "
                    "WHERE project_id = ? AND release = ? AND task_id IS NOT NULL "
                    "GROUP BY task_id) c JOIN test_tasks k ON k.id = c.task_id "
                    "ORDER BY c.n DESC, k.title",
                    projectID, name));
    while (TRY(rows.next())) {
      ReleaseTaskProblem p;
      rows.scan(p.task_id, p.title, p.reports);
      out.push_back(std::move(p));
    }
    return out;
  });
}

Result<void> ErrorOps::SetReleaseNote(std::int64_t projectID, std::string_view name,
                                      std::string_view note, std::string_view author) {
  const std::string_view text = utf8::trimSpace(note);
  return withConn([&](Conn& c) -> Result<void> {
    // A note that is empty after trimming deletes the row, and deleting a missing one succeeds as
    // well.
    if (text.empty()) {
      TRY(c.exec("DELETE FROM release_notes WHERE project_id = ? AND release = ?", projectID,
                 name));
      return {};
    }
    // The upsert keeps one note per project and release, with the author and time of the last
    // change. Whether the release is known is not checked here; Releases shows the note once
    // something else names it.
    TRY(
        c.exec("INSERT INTO release_notes (project_id, release, note, updated_by, updated_at) "
               "VALUES (?, ?, ?, ?, ?) ON CONFLICT (project_id, release) DO UPDATE SET "
               "note = excluded.note, updated_by = excluded.updated_by, "
               "updated_at = excluded.updated_at",
               projectID, name, text, author, now()));
    return {};
  });
}

}  // namespace tvn
