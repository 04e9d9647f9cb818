/*
 * Turns a stored technical context and a stack into text lines and small JSON objects for an
 * assistant. timeline walks the lists of a context object, such as one from parseContext, into
 * timed lines, sorts them, keeps the latest, and collects request IDs through ridEntry and logURL
 * on the way. Stacks take a separate path: frameViews copies the symbolicator's frames, and
 * formatFrames renders them, also for errorEntry. Missing or wrongly typed fields read as empty
 * text or zero, so an incomplete context gives less output and not an error. No state is kept
 * between calls.
 */
#include "server/assistant/timeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/parse.hpp>

#include "base/quote.h"
#include "base/utf8.h"
#include "server/assistant/conventions.h"

namespace tvn::assistant {

namespace bj = boost::json;

namespace {

// Absent, null and non-string values all give "", which the callers treat as not there. A request
// ID stored as the number 42 is therefore skipped.
std::string str(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The parser stores a number as signed, unsigned or double depending on its size and form, so all
// three kinds are accepted. Fractions are cut towards zero: 1520.7 gives 1520.
std::int64_t num(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  if (v->is_double()) return static_cast<std::int64_t>(v->get_double());
  return 0;
}

// The entries of one list of the context; none when absent or not a list.
std::vector<const bj::object*> entries(const bj::object& ctx, std::string_view key) {
  // The pointers lead into ctx, so it must outlive the result and stay unmodified. Elements that
  // are not objects are passed over and the rest keep their order.
  std::vector<const bj::object*> out;
  const bj::value* v = ctx.if_contains(key);
  if (!v || !v->is_array()) return out;
  for (const bj::value& e : v->get_array())
    if (e.is_object()) out.push_back(&e.get_object());
  return out;
}

std::string orAnonymous(const std::string& name) { return name.empty() ? "<anonymous>" : name; }

// The time stays a number beside the finished text, so events from different lists can be sorted
// before the time is formatted.
struct Ev {
  std::int64_t t = 0;
  std::string line;
};

std::string queryEscape(std::string_view s) {
  std::string out;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can have for bytes above 127. UTF-8 is escaped byte by byte, so "a b/ü" becomes
  // "a+b%2F%C3%BC".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", unsigned(c));
  }
  return out;
}

}  // namespace

std::vector<FrameView> frameViews(const std::vector<DisplayFrame>& frames) {
  std::vector<FrameView> out;
  out.reserve(frames.size());
  for (const DisplayFrame& d : frames) {
    // The braces fill the fields by position, here and for OriginalPlace below. Several neighbours
    // share a type, so reordering the struct's fields would swap values without a compile error.
    FrameView f{d.raw.func, d.raw.file, d.raw.line, d.raw.col, std::nullopt};
    if (d.original) {
      OriginalPlace o{
          d.original->source, d.original->function, d.original->line, d.original->col, 0, {}};
      // Without context the snippet stays empty, and formatFrames then gives the plain text form
      // even when code is wanted.
      if (d.original->context) {
        o.snippetStart = d.original->context->start;
        o.snippet = d.original->context->lines;
      }
      f.original = std::move(o);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// The elements can differ in form within one array: a string for an unresolved frame or one
// without code, an object for a frame with code. Frame order is kept.
bj::array formatFrames(const std::vector<FrameView>& frames, bool code) {
  bj::array out;
  for (const FrameView& f : frames) {
    if (!f.original) {
      out.emplace_back(fmt::format("at {} ({}:{}:{}) [not resolved]", orAnonymous(f.function),
                                   f.file, f.line, f.column));
      continue;
    }
    const OriginalPlace& o = *f.original;
    std::string text =
        fmt::format("at {} ({}:{}:{})", orAnonymous(o.name), o.source, o.line, o.column);
    if (!code || o.snippet.empty()) {
      out.emplace_back(text);
      continue;
    }
    std::string lines;
    for (std::size_t i = 0; i < o.snippet.size(); ++i) {
      const std::int64_t n = o.snippetStart + static_cast<std::int64_t>(i);
      if (i) lines += '\n';
      lines += fmt::format("{}{} | {}", n == o.line ? "> " : "  ", n, cutText(o.snippet[i], 200));
    }
    out.emplace_back(sortedObject({{"frame", text}, {"code", lines}}));
  }
  return out;
}

bj::object errorEntry(const std::vector<FrameView>& frames, bool code, const bj::object& entry) {
  bj::object o{{"at", utcMs(num(entry, "t"))},
               {"kind", str(entry, "kind")},
               {"message", cutText(str(entry, "message"), 1000)}};
  if (std::string source = str(entry, "source"); !source.empty())
    o["source"] = fmt::format("{}:{}:{}", source, num(entry, "line"), num(entry, "col"));
  if (std::string url = str(entry, "url"); !url.empty()) o["url"] = url;
  // Unresolved frames also count here, since formatFrames writes them with a note. The stored
  // stack is used only when there are no frames at all, so an entry has at most one of the two
  // keys.
  bj::array resolved = formatFrames(frames, code);
  if (!resolved.empty())
    o["stack_resolved"] = std::move(resolved);
  else if (std::string stack = str(entry, "stack"); !stack.empty())
    o["stack"] = cutText(stack, 3000);
  return sortedObject(std::move(o));
}

// The search runs over the link and not over the output, so a "{id}" inside the request ID is not
// replaced again. The link "logs?q={id}" with the ID "a b" gives "logs?q=a+b"; a link without the
// mark comes back unchanged. If either input is empty the result is empty, and ridEntry then
// leaves log_url out.
std::string logURL(std::string_view link, std::string_view rid) {
  if (link.empty() || rid.empty()) return "";
  const std::string escaped = queryEscape(rid);
  std::string out;
  std::size_t at = 0;
  for (std::size_t pos; (pos = link.find("{id}", at)) != std::string_view::npos; at = pos + 4) {
    out.append(link.substr(at, pos - at));
    out += escaped;
  }
  out.append(link.substr(at));
  return out;
}

// A status of 0 stands for no known status and is left out, as for page loads, where timeline
// passes 0.
bj::object ridEntry(std::string_view id, std::string_view header, std::string_view request,
                    std::int64_t status, std::string_view logURL, std::int64_t atMs) {
  bj::object o{{"id", id}, {"request", cutText(request, 200)}, {"at", utcMs(atMs)}};
  if (!header.empty()) o["header"] = header;
  if (status != 0) o["status"] = status;
  if (!logURL.empty()) o["log_url"] = logURL;
  return sortedObject(std::move(o));
}

// Collects everything first and cuts last, because the latest lines are known only after the lists
// are merged. Request IDs are gathered along the way and are not cut, so an ID can be listed
// although its line has been dropped; an ID seen twice is listed twice.
Timeline timeline(bool console, std::string_view logLink, std::size_t max,
                  const bj::object& context) {
  std::vector<Ev> evs;
  Timeline out;
  for (const bj::object* s : entries(context, "steps")) {
    const std::string type = str(*s, "type");
    std::string line;
    if (type == "load") {
      line = "load " + str(*s, "url");
    } else if (type == "click" || type == "submit") {
      std::string what = str(*s, "tag");
      if (std::string text = str(*s, "text"); !text.empty())
        what += " " + quoteGo(cutText(text, 80));
      if (std::string sel = str(*s, "selector"); !sel.empty()) what += " " + sel;
      // The text and selector are each added with a leading space, so trimming removes the one
      // left in front when the tag is empty.
      line = type + " " + std::string(utf8::trimSpace(what));
    } else if (type == "resize") {
      line = fmt::format("resize {}x{}", num(*s, "width"), num(*s, "height"));
    } else if (type == "navigate") {
      line = "navigate (" + str(*s, "how") + ") " + str(*s, "url");
    } else {
      // An unknown step type still gives a line with its bare name, so new kinds show up without a
      // change here.
      line = type;
    }
    if (std::string rid = str(*s, "rid"); !rid.empty()) {
      line += " rid=" + rid;
      out.requestIDs.emplace_back(ridEntry(rid, str(*s, "rid_header"),
                                           "page load " + str(*s, "url"), 0, logURL(logLink, rid),
                                           num(*s, "t")));
    }
    evs.push_back({num(*s, "t"), std::move(line)});
  }
  for (const bj::object* n : entries(context, "network")) {
    // A request without a status shows 0 in its line, while its request ID entry omits the field.
    std::string line = fmt::format("{} {} {} → {} ({}ms)", str(*n, "type"), str(*n, "method"),
                                   str(*n, "url"), num(*n, "status"), num(*n, "duration"));
    if (std::string err = str(*n, "error"); !err.empty()) line += " error=" + cutText(err, 120);
    if (std::string rid = str(*n, "rid"); !rid.empty()) {
      line += " rid=" + rid;
      out.requestIDs.emplace_back(ridEntry(rid, str(*n, "rid_header"),
                                           str(*n, "method") + " " + str(*n, "url"),
                                           num(*n, "status"), logURL(logLink, rid), num(*n, "t")));
    }
    if (std::string trace = str(*n, "trace_id"); !trace.empty()) line += " trace=" + trace;
    evs.push_back({num(*n, "t"), std::move(line)});
  }
  for (const bj::object* e : entries(context, "errors"))
    evs.push_back(
        {num(*e, "t"), "ERROR " + str(*e, "kind") + ": " + cutText(str(*e, "message"), 300)});
  if (console)
    for (const bj::object* c : entries(context, "console"))
      evs.push_back(
          {num(*c, "t"), "console." + str(*c, "level") + " " + cutText(str(*c, "text"), 300)});

  // The sort must be stable: events with the same time keep the order in which they were added,
  // which is steps, requests, errors, console.
  std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.t < b.t; });
  // Drops the oldest events: 50 events with max 40 skip the first 10. The comparison comes first
  // because the unsigned subtraction would wrap around when there are fewer events than max.
  const std::size_t skip = evs.size() > max ? evs.size() - max : 0;
  for (std::size_t i = skip; i < evs.size(); ++i)
    out.lines.emplace_back(utcMs(evs[i].t) + "  " + evs[i].line);
  return out;
}

// A width of 0 or less means the size is unknown and drops the whole entry; the height is not
// tested.
bj::object environment(const Report& r) {
  bj::object o;
  if (!r.user_agent.empty()) o["user_agent"] = r.user_agent;
  if (r.viewport_width > 0)
    o["viewport"] = fmt::format("{}x{}", r.viewport_width, r.viewport_height);
  if (r.screen_width > 0)
    o["screen"] = fmt::format("{}x{} @{}x", r.screen_width, r.screen_height, r.pixel_ratio);
  if (!r.language.empty()) o["language"] = r.language;
  if (!r.timezone.empty()) o["timezone"] = r.timezone;
  return sortedObject(std::move(o));
}

bj::object parseContext(std::string_view text) {
  if (text.empty()) return {};
  // The overload with an error code reports bad JSON without throwing, so broken text ends as an
  // empty object just as missing text does.
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  if (ec || !v.is_object()) return {};
  return std::move(v.get_object());
}

}  // namespace tvn::assistant
