// Recording one occurrence into its error group: one transaction that either
// stores all of it or nothing.
#include <fmt/format.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <utility>

#include "json/write.h"
#include "store/errors/codes.h"
#include "store/errors/error_ops.h"

namespace tvn {

namespace {

// Days are cut in the time zone of the running process. tm_year counts from 1900 and tm_mon from
// 0, so 125, 0 and 5 give "2025-01-05".
std::string localDay(std::int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

struct FoundGroup {
  std::int64_t id = 0;
  std::string status;
  std::int64_t resolvedAt = 0;
  // SIZE_MAX equals no index, so a newly made group, which no alias found, gets an alias for each
  // of its fingerprints.
  std::size_t via = SIZE_MAX;  // index of the fingerprint whose alias found it
};

// The group of the first fingerprint that has an alias; nullopt when none has.
Result<std::optional<FoundGroup>> findGroup(store::Conn& c, const ErrorRecord& rec) {
  // The order of the fingerprints is their priority: the first with an alias decides, even when a
  // later one leads to a different group. Errors other than a missing alias end the search.
  for (std::size_t i = 0; i < rec.fingerprints.size(); ++i) {
    const std::string& fp = rec.fingerprints[i];
    auto row = c.queryRow(
        "SELECT g.id, g.status, g.resolved_at FROM error_group_aliases a "
        "JOIN error_groups g ON g.id = a.group_id WHERE a.project_id = ? AND a.fingerprint = ?",
        rec.project_id, fp);
    if (!row) {
      if (apierr::Is(row.error(), store::errNotFound())) continue;
      return Fail(row.error());
    }
    FoundGroup g;
    row->scan(g.id, g.status, g.resolvedAt);
    g.via = i;
    return g;
  }
  return std::nullopt;
}

// Every statement of one occurrence, inside the caller's transaction.
Result<RecordResult> recordOne(store::Conn& c, const ErrorRecord& rec, std::int64_t at,
                               const std::function<std::int64_t()>& clock) {
  const ErrorEvent& ev = rec.event;
  RecordResult res;

  std::optional<FoundGroup> group = TRY(findGroup(c, rec));
  if (!group) {
    auto n =
        TRY(c.queryRow("SELECT COUNT(*) FROM error_groups WHERE project_id = ?", rec.project_id));
    // The cap is checked only when a group would have to be made, so a project at its limit still
    // records into the groups it has.
    if (n.get<std::int64_t>(0) >= ErrorOps::kMaxGroups) return Fail(errs::tooManyErrorGroups);
    auto made = TRY(
        c.exec("INSERT INTO error_groups (project_id, fingerprint, kind, title, culprit, message, "
               "first_seen, last_seen, last_release, first_release, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               rec.project_id, rec.fingerprints.front(), rec.kind, rec.title, rec.culprit,
               ev.message, at, at, ev.release, ev.release, at, at));
    group = FoundGroup{made.lastInsertId, "open", 0};
    res.created = true;
  } else if (rec.resolved) {
    TRY(c.exec("UPDATE error_groups SET culprit = ? WHERE id = ?", rec.culprit, group->id));
  }
  // Each fingerprint is tied to this group below, so a later occurrence sharing just one of them
  // can land here too. OR IGNORE leaves a fingerprint with the group it already has.
  res.group_id = group->id;

  // The alias the group was found by is there already.
  for (std::size_t i = 0; i < rec.fingerprints.size(); ++i)
    if (i != group->via)
      TRY(
          c.exec("INSERT OR IGNORE INTO error_group_aliases (project_id, fingerprint, group_id) "
                 "VALUES (?, ?, ?)",
                 rec.project_id, rec.fingerprints[i], group->id));

  // A resolved group reopens unless this release had been seen in it by the time it was resolved.
  // Resolved at 1000, it stays so for a release first seen at 900 and reopens for one without a
  // tally or an occurrence without release. The check has to come before the tally below is
  // written, or a new release seen in the very second of the resolving would count as known.
  if (group->status == "resolved") {
    std::int64_t seenBefore = 0;
    if (!ev.release.empty()) {
      auto n = TRY(
          c.queryRow("SELECT COUNT(*) FROM error_group_releases WHERE group_id = ? AND release = ? "
                     "AND first_seen <= ?",
                     group->id, ev.release, group->resolvedAt));
      seenBefore = n.get<std::int64_t>(0);
    }
    if (seenBefore == 0) {
      TRY(c.exec("UPDATE error_groups SET status = 'open', resolved_at = 0 WHERE id = ?",
                 group->id));
      TRY(
          c.exec("INSERT INTO error_group_history (group_id, kind, user_id, author, from_value, "
                 "to_value, created_at) VALUES (?, 'regression', NULL, '', 'resolved', ?, ?)",
                 group->id, ev.release, at));
      res.regressed = true;
    }
  }

  // The insert above names no count, so the first occurrence of a new group is counted here like
  // the later ones. An empty release leaves last_release as it was.
  TRY(
      c.exec("UPDATE error_groups SET count = count + 1, last_seen = ?, message = ?, "
             "last_release = CASE WHEN ? <> '' THEN ? ELSE last_release END, updated_at = ? "
             "WHERE id = ?",
             at, ev.message, ev.release, ev.release, at, group->id));

  if (!rec.user_key.empty()) {
    auto added =
        TRY(c.exec("INSERT OR IGNORE INTO error_group_users (group_id, user_key) VALUES (?, ?)",
                   group->id, rec.user_key));
    // No row is affected when the pair exists, so users goes up once per user and group, however
    // often that user hits the error.
    if (added.rowsAffected > 0)
      TRY(c.exec("UPDATE error_groups SET users = users + 1 WHERE id = ?", group->id));
    // Keyed by project rather than group: a user hit by three groups of one release is a single
    // row here, which summing the groups' users could not tell.
    TRY(
        c.exec("INSERT INTO error_release_users (project_id, release, user_key, seen_at) "
               "VALUES (?, ?, ?, ?) ON CONFLICT (project_id, release, user_key) "
               "DO UPDATE SET seen_at = excluded.seen_at",
               rec.project_id, ev.release, rec.user_key, clock()));
  }
  if (!ev.release.empty())
    TRY(
        c.exec("INSERT INTO error_group_releases (group_id, release, count, first_seen, "
               "last_seen) VALUES (?, ?, 1, ?, ?) ON CONFLICT (group_id, release) "
               "DO UPDATE SET count = count + 1, last_seen = excluded.last_seen",
               group->id, ev.release, at, at));
  TRY(
      c.exec("INSERT INTO error_group_days (group_id, day, count) VALUES (?, ?, 1) "
             "ON CONFLICT (group_id, day) DO UPDATE SET count = count + 1",
             group->id, localDay(at)));

  auto inserted = TRY(c.exec(
      "INSERT INTO error_events (group_id, created_at, release, message, stack, page_url, "
      "page_title, user_agent, viewport_width, viewport_height, language, identify, request, "
      "context) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      group->id, at, ev.release, ev.message, ev.stack, ev.page_url, ev.page_title, ev.user_agent,
      ev.viewport_width, ev.viewport_height, ev.language, json::write(ev.identify), ev.request.text,
      ev.context.empty() ? std::string("{}") : ev.context.text));
  res.event_id = inserted.lastInsertId;

  {
    // LIMIT -1 means no limit in SQLite, which wants a LIMIT before OFFSET; what remains are the
    // rows past the newest kKeptExamples. The ids are gathered first and the statement ends with
    // this block, before the deletes touch the table it reads.
    store::Stmt old = TRY(
        c.query("SELECT id FROM error_events WHERE group_id = ? ORDER BY created_at DESC, id DESC "
                "LIMIT -1 OFFSET ?",
                group->id, ErrorOps::kKeptExamples));
    while (TRY(old.next())) res.pruned.push_back(old.get<std::int64_t>(0));
  }
  for (std::int64_t id : res.pruned) TRY(c.exec("DELETE FROM error_events WHERE id = ?", id));
  return res;
}

}  // namespace

struct ErrorOps::PendingRecord {
  const ErrorRecord* rec;
  std::optional<Result<RecordResult>> result;  // set once its batch is done
};

// The batch holds the address of me on this stack frame, so run must not return before recordBatch
// has filled result. Fingerprints are checked first because recordOne takes front() without
// looking.
Result<RecordResult> ErrorOps::RecordError(const ErrorRecord& rec) {
  if (rec.fingerprints.empty()) return Fail(errs::noFingerprint);
  PendingRecord me{&rec, std::nullopt};
  records_.run(me, [this](std::span<PendingRecord* const> batch) { recordBatch(batch); });
  return std::move(*me.result);
}

// One transaction for the batch. An occurrence that fails alone is rolled back
// to its savepoint and answered with its error; when the transaction itself is
// lost (SQLite rolls back on its own after some errors, or the commit fails),
// every occurrence of the batch fails, since none of them is stored.
void ErrorOps::recordBatch(std::span<PendingRecord* const> batch) {
  // Turns unset and successful results into failures, while an occurrence that already failed
  // keeps its own error.
  auto failAll = [&](const apierr::Error& err) {
    for (PendingRecord* p : batch)
      if (!p->result || *p->result) p->result = Fail(err);
  };
  auto tx = begin();
  if (!tx) return failAll(tx.error());
  Conn& c = tx->conn();
  const auto clock = [this] { return now(); };
  // A lone occurrence has no neighbours to protect from its failure, so it goes without a
  // savepoint; if it fails, the commit is not reached.
  if (batch.size() == 1) {
    batch[0]->result = recordOne(c, *batch[0]->rec, now(), clock);
    if (*batch[0]->result)
      if (auto done = tx->commit(); !done) batch[0]->result = Fail(done.error());
    return;
  }
  for (PendingRecord* p : batch) {
    if (auto mark = c.exec("SAVEPOINT error_row"); !mark) return failAll(mark.error());
    p->result = recordOne(c, *p->rec, now(), clock);
    if (!*p->result) {
      // Must be asked before rolling back: once SQLite has dropped the transaction, the savepoint
      // is gone too, and so are the earlier successes of the batch.
      if (!c.inTransaction()) return failAll(p->result->error());
      if (auto back = c.exec("ROLLBACK TO error_row"); !back) return failAll(back.error());
    }
    // ROLLBACK TO undoes the work but keeps the savepoint on the stack, so it is released after
    // failure and success alike.
    if (auto release = c.exec("RELEASE error_row"); !release) return failAll(release.error());
  }
  if (auto done = tx->commit(); !done) failAll(done.error());
}

// An id without a row, such as an example pruned meanwhile, changes nothing and still counts as
// success.
Result<void> ErrorOps::SetEventReplay(std::int64_t eventID, std::string_view file,
                                      std::int64_t start, std::int64_t end, std::int64_t size) {
  return withConn([&](Conn& c) -> Result<void> {
    TRY(
        c.exec("UPDATE error_events SET replay = ?, replay_start = ?, replay_end = ?, "
               "replay_size = ? WHERE id = ?",
               file, start, end, size, eventID));
    return {};
  });
}

Result<std::vector<std::int64_t>> ErrorOps::ErrorEventIDs(std::int64_t projectID) {
  return withReader([&](Conn& c) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> ids;
    store::Stmt st =
        TRY(c.query("SELECT e.id FROM error_events e JOIN error_groups g ON g.id = e.group_id "
                    "WHERE g.project_id = ?",
                    projectID));
    while (TRY(st.next())) ids.push_back(st.get<std::int64_t>(0));
    return ids;
  });
}

}  // namespace tvn
