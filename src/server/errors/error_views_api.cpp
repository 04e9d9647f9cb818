// The read routes of error groups: the filtered list, the open count, the
// release names, one group with its detail, one example with its resolved
// frames, and the example's recording as stored.
#include <boost/describe.hpp>
#include <charconv>
#include <ctime>

#include "base/files.h"
#include "base/log.h"
#include "server/core/error_files.h"
#include "server/core/errors.h"
#include "server/core/respond.h"
#include "server/errors/errors_api.h"
#include "server/inbox/filter_query.h"

namespace tvn {
using namespace server;

namespace {

// Examples kept per group, shown with the detail.
constexpr std::int64_t kMaxExamples = 20;
// The detail's day window holds this many days, today included.
constexpr int kDayWindow = 30;

struct Counts {
  std::int64_t open = 0;
};
// Boost.Describe sees only the members listed here, so a new field has to be added to this list as
// well as to the struct.
BOOST_DESCRIBE_STRUCT(Counts, (), (open))

struct GroupAnswer {
  ErrorGroup group;
  std::vector<ErrorRelease> releases;
  std::vector<ErrorDay> days;
  // First day of the window that days was read for, as "YYYY-MM-DD" in the server's local time.
  std::string since;
  std::vector<ErrorHistory> history;
  std::vector<ErrorEvent> events;
  std::int64_t max_examples = kMaxExamples;
};
BOOST_DESCRIBE_STRUCT(GroupAnswer, (),
                      (group, releases, days, since, history, events, max_examples))

struct EventAnswer : ErrorEvent {
  // Stays empty when the group, its maps or the resolving yields nothing; the field is then left
  // out of the JSON.
  std::vector<DisplayFrame> frames;
};
// Naming ErrorEvent as a base brings its described members in, so the answer holds the example's
// own fields and frames side by side.
BOOST_DESCRIBE_STRUCT(EventAnswer, (ErrorEvent), (frames))
TVN_JSON_OMIT_EMPTY(EventAnswer, request, context, frames)

// A decimal integer, the whole text; 0 for anything else.
std::int64_t intOrZero(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both checks are needed: "12x" parses as 12 but stops before the end, while an empty or
  // overflowing text sets ec. "-5" passes and gives -5.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// The local date `days` calendar days before the given time, "YYYY-MM-DD".
std::string localDaysBack(std::chrono::system_clock::time_point at, int days) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  // May drop to zero or below; mktime carries it into earlier months. 5 March less 29 days is day
  // -24 of March, which becomes 4 February in a year without a leap day.
  tm.tm_mday -= days;
  tm.tm_hour = 12;  // clear of any daylight-saving shift around midnight
  tm.tm_min = tm.tm_sec = 0;
  // Lets mktime work out whether daylight saving applies on the target day instead of carrying
  // over today's setting.
  tm.tm_isdst = -1;
  const std::time_t back = std::mktime(&tm);
  std::tm out{};
  localtime_r(&back, &out);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &out);
  return buf;
}

// Turns the query string into a filter without refusing anything: a number or date that cannot be
// read becomes 0, so limit=abc acts like limit=0. Ranges are not checked here.
ErrorFilter errorFilter(const http::Request& r) {
  ErrorFilter f;
  f.ProjectID = intOrZero(r.query("project"));
  f.Status = r.query("status");
  f.Release = r.query("release");
  f.From = localMidnight(r.query("from"), 0).value_or(0);
  f.To = localMidnight(r.query("to"), 1).value_or(0);  // the named day is included whole
  f.Query = r.query("q");
  f.Sort = r.query("sort");
  f.Limit = intOrZero(r.query("limit"));
  f.Offset = intOrZero(r.query("offset"));
  return f;
}

}  // namespace

std::optional<ErrorGroup> ErrorsApi::groupFromPath(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "gid");
  if (!id) return std::nullopt;
  auto g = store_.GetErrorGroup(*id);
  if (!g) {
    storeErr(w, g.error());
    return std::nullopt;
  }
  return std::move(*g);
}

// Resolves the group first, so an unknown {gid} is answered before {eid} is looked at, and passes
// both ids to the store. Callers must return at once on nullopt, because a second answer would
// follow the one already written.
std::optional<ErrorEvent> ErrorsApi::eventFromPath(http::Response& w, const http::Request& r) {
  auto g = groupFromPath(w, r);
  if (!g) return std::nullopt;
  auto id = pathID(w, r, "eid");
  if (!id) return std::nullopt;
  auto e = store_.GetErrorEvent(g->id, *id);
  if (!e) {
    storeErr(w, e.error());
    return std::nullopt;
  }
  return std::move(*e);
}

void ErrorsApi::listErrors(http::Response& w, const http::Request& r) {
  auto page = store_.FindErrorGroups(errorFilter(r));
  if (!page) return storeErr(w, page.error());
  writeJSON(w, 200, *page);
}

void ErrorsApi::errorCounts(http::Response& w, const http::Request&) {
  auto open = store_.OpenErrorCount();
  if (!open) return storeErr(w, open.error());
  writeJSON(w, 200, Counts{*open});
}

void ErrorsApi::errorReleases(http::Response& w, const http::Request& r) {
  auto names = store_.ErrorReleases(intOrZero(r.query("project")));
  if (!names) return storeErr(w, names.error());
  writeJSON(w, 200, *names);
}

void ErrorsApi::getError(http::Response& w, const http::Request& r) {
  auto g = groupFromPath(w, r);
  if (!g) return;
  GroupAnswer answer;
  // One less than the window because today counts: on 30 March, 29 days back is 1 March, which
  // makes 30 days. The same text goes to the store and to the client, so both use one boundary.
  answer.since = localDaysBack(core_.now(), kDayWindow - 1);
  auto detail = store_.GroupDetails(g->id, answer.since);
  if (!detail) return storeErr(w, detail.error());
  answer.group = std::move(*g);
  answer.releases = std::move(detail->releases);
  answer.days = std::move(detail->days);
  answer.history = std::move(detail->history);
  answer.events = std::move(detail->events);
  writeJSON(w, 200, answer);
}

void ErrorsApi::getErrorEvent(http::Response& w, const http::Request& r) {
  auto e = eventFromPath(w, r);
  if (!e) return;
  EventAnswer answer;
  // Assigns only the inherited part and leaves frames empty. The example in e is moved from here
  // on, so the code below reads answer.
  static_cast<ErrorEvent&>(answer) = std::move(*e);
  // The group is read again for its project; without it there are no frames.
  if (auto g = store_.GetErrorGroup(answer.group_id); g) {
    Symbolicator& symbols = core_.symbols();
    const std::vector<SourceMap> maps = symbols.releaseMaps(g->project_id, answer.release);
    if (!maps.empty())
      if (auto frames = symbols.resolveStack(maps, answer.stack))
        answer.frames = std::move(*frames);
  }
  writeJSON(w, 200, answer);
}

void ErrorsApi::errorEventReplay(http::Response& w, const http::Request& r) {
  auto e = eventFromPath(w, r);
  if (!e) return;
  if (e->replay.empty()) return storeErr(w, errs::notFound);
  // The path comes from the example's id; the replay field only tells whether there is a
  // recording.
  const std::filesystem::path path = errorDir(cfg_.dataDir, e->id) / "replay.json.gz";
  std::string data;
  switch (readWholeFile(path, data)) {
    case FileRead::ok:
      break;
    case FileRead::missing:
      return storeErr(w, errs::notFound);
    case FileRead::failed:
      // The client gets the same answer as for a missing file; only the log tells the two apart.
      log::printf("error replay: cannot read {}", path.string());
      return storeErr(w, errs::notFound);
  }
  w.header().set("Content-Type", "application/json");
  // The stored bytes go out still compressed, and this header makes the browser unpack them. The
  // file was read whole before this point, so a read failure could still be answered as an error.
  w.header().set("Content-Encoding", "gzip");
  // Opened directly as a page, the recording gets a sandboxed origin and runs no scripts.
  w.header().set("Content-Security-Policy", "sandbox");
  w.header().set("Cache-Control", "private, max-age=3600");
  w.header().set("Vary", "Accept-Encoding");
  w.writeHeader(200);
  w.write(data);
}

}  // namespace tvn
