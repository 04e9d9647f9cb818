/*
 * Turns the JSON context of a report into the text that is stored. cleanContext binds the whole
 * value to ContextIn, cuts each list to its last entries and hands them to one cleaner per list,
 * which builds new entries and copies over just what passes. An entry with a bad time or an
 * unknown type or kind is dropped; other bad fields fall back to a default or are shortened. For
 * redaction, redactStackURLs finds addresses in a text and sends them through redactPageURL, which
 * removes user information and parameter values.
 */
#include "context/clean.h"

#include <re2/re2.h>

#include <boost/describe.hpp>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "context/codes.h"
#include "json/bind.h"
#include "json/write.h"

namespace tvn {
namespace {

namespace bj = boost::json;

constexpr std::int64_t kMaxTime = 9007199254740991;  // 2^53 - 1

bool validTime(std::int64_t t) { return t >= 1 && t <= kMaxTime; }
// Out-of-range values become 0 and are not clamped: a status of 1000 is stored as 0, not 999.
std::int64_t inRangeOrZero(std::int64_t v, std::int64_t hi) { return v >= 0 && v <= hi ? v : 0; }

struct ConsoleIn {
  std::int64_t t = 0;
  std::string level, text;
};
// Boost.Describe knows just the members listed here, so a new field has to be added to this list
// as well as to the struct.
BOOST_DESCRIBE_STRUCT(ConsoleIn, (), (t, level, text))

struct ErrorIn {
  std::int64_t t = 0, line = 0, col = 0;
  std::string kind, message, source, stack, tag, url;
};
BOOST_DESCRIBE_STRUCT(ErrorIn, (), (t, kind, message, source, line, col, stack, tag, url))
TVN_JSON_OMIT_EMPTY(ErrorIn, source, line, col, stack, tag, url)

struct NetworkIn {
  std::int64_t t = 0, status = 0, duration = 0;
  std::string type, method, url, error, rid, rid_header, trace_id;
};
BOOST_DESCRIBE_STRUCT(NetworkIn, (),
                      (t, type, method, url, status, duration, error, rid, rid_header, trace_id))
TVN_JSON_OMIT_EMPTY(NetworkIn, error, rid, rid_header, trace_id)

struct StepIn {
  std::int64_t t = 0, width = 0, height = 0;
  std::string type, how, url, text, selector, tag, role, rid, rid_header;
  bool masked = false;
};
BOOST_DESCRIBE_STRUCT(StepIn, (),
                      (t, type, how, url, text, selector, tag, role, masked, width, height, rid,
                       rid_header))
TVN_JSON_OMIT_EMPTY(StepIn, how, url, text, selector, tag, role, masked, width, height, rid,
                    rid_header)

struct ContextIn {
  std::vector<ConsoleIn> console;
  std::vector<ErrorIn> errors;
  std::vector<NetworkIn> network;
  std::vector<StepIn> steps;
  std::int64_t sent_at = 0;
};
BOOST_DESCRIBE_STRUCT(ContextIn, (), (console, errors, network, steps, sent_at))
TVN_JSON_OMIT_EMPTY(ContextIn, sent_at)

constexpr std::size_t kConsoleWindow = 200;
constexpr std::size_t kErrorWindow = 50;
constexpr std::size_t kNetworkWindow = 100;
constexpr std::size_t kStepWindow = 50;

// The last n entries as sent; earlier ones are never looked at.
template <class T>
std::span<const T> window(const std::vector<T>& all, std::size_t n) {
  // Of 250 entries with n = 200 this leaves those at index 50 to 249; entries the cleaners drop
  // later still use up their place. The span points into the vector, which has to outlive it.
  std::span<const T> s(all);
  return s.size() > n ? s.subspan(s.size() - n) : s;
}

bool oneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set)
    if (v == s) return true;
  return false;
}

std::vector<ConsoleIn> cleanConsole(std::span<const ConsoleIn> in) {
  std::vector<ConsoleIn> out;
  for (const ConsoleIn& e : in) {
    if (!validTime(e.t)) continue;
    ConsoleIn c;
    c.t = e.t;
    // An unknown level turns into "log" and the entry stays, unlike an unknown error kind or step
    // type, which drops the entry.
    c.level = oneOf(e.level, {"log", "info", "warn", "error", "debug"}) ? e.level : "log";
    c.text = truncateText(e.text, 2000);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<ErrorIn> cleanErrors(std::span<const ErrorIn> in) {
  std::vector<ErrorIn> out;
  for (const ErrorIn& e : in) {
    if (!validTime(e.t) || !oneOf(e.kind, {"error", "rejection", "resource"})) continue;
    ErrorIn c;
    c.t = e.t;
    c.kind = e.kind;
    c.message = truncateText(e.message, 2000);
    c.source = truncate(redactStackURLs(e.source), 2048);
    c.line = inRangeOrZero(e.line, 10000000);
    c.col = inRangeOrZero(e.col, 10000000);
    // truncateText, not truncate, because the line feeds between stack lines have to survive.
    c.stack = truncateText(redactStackURLs(e.stack), 8000);
    c.tag = truncate(e.tag, 20);
    c.url = truncate(e.url, 2048);
    out.push_back(std::move(c));
  }
  return out;
}

bool validTraceID(std::string_view id) {
  // All zeros is the invalid ID of W3C Trace Context; upper-case hex digits are refused below, not
  // converted.
  if (id.size() != 32 || id == std::string(32, '0')) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::vector<NetworkIn> cleanNetwork(std::span<const NetworkIn> in, bool requestIDs,
                                    bool traceparent) {
  std::vector<NetworkIn> out;
  for (const NetworkIn& e : in) {
    if (!validTime(e.t) || !oneOf(e.type, {"fetch", "xhr"})) continue;
    NetworkIn c;
    c.t = e.t;
    c.type = e.type;
    c.method = truncate(e.method, 16);
    c.url = truncate(e.url, 2048);
    c.status = inRangeOrZero(e.status, 999);
    c.duration = inRangeOrZero(e.duration, 86400000);
    c.error = truncate(e.error, 300);
    // Both come back filled or both empty, so an ID is not stored without its header name.
    std::tie(c.rid, c.rid_header) = cleanRequestID(e.rid, e.rid_header, requestIDs);
    if (traceparent && validTraceID(e.trace_id)) c.trace_id = e.trace_id;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<StepIn> cleanSteps(std::span<const StepIn> in, bool requestIDs) {
  std::vector<StepIn> out;
  for (const StepIn& e : in) {
    if (!validTime(e.t) || !oneOf(e.type, {"load", "navigate", "click", "submit", "resize"}))
      continue;
    StepIn c;
    c.t = e.t;
    c.type = e.type;
    if (oneOf(e.how, {"push", "replace", "pop", "hash"})) c.how = e.how;
    c.url = truncate(e.url, 2048);
    // The text of a masked step is dropped here even when it was sent; the flag is kept below.
    if (!e.masked) c.text = truncate(e.text, 80);
    c.selector = truncate(e.selector, 200);
    c.tag = truncate(e.tag, 20);
    c.role = truncate(e.role, 40);
    c.masked = e.masked;
    c.width = inRangeOrZero(e.width, 100000);
    c.height = inRangeOrZero(e.height, 100000);
    // Steps other than "load" lose their request ID whatever the switch says.
    std::tie(c.rid, c.rid_header) =
        cleanRequestID(e.rid, e.rid_header, requestIDs && e.type == "load");
    out.push_back(std::move(c));
  }
  return out;
}

bool validRequestID(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  // Blanks, quotes, control characters and bytes outside ASCII are absent from this set, so one of
  // them refuses the whole ID.
  static constexpr std::string_view extra = "._:;/+=@,~-";
  for (char c : id) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool validHeaderName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Removes "user:password@" from the authority of an address, so that a
// credential in a page address is never stored.
std::string dropUserInfo(std::string_view base) {
  std::size_t start = std::string_view::npos;
  if (base.starts_with("//")) {
    start = 2;
  } else if (const auto sep = base.find("://"); sep != std::string_view::npos && sep > 0) {
    bool scheme = true;
    for (std::size_t i = 0; i < sep; ++i) scheme = scheme && isSchemeChar(base[i], i == 0);
    if (scheme) start = sep + 3;
  }
  if (start == std::string_view::npos) return std::string(base);
  const std::size_t end = std::min(base.find_first_of("/\\", start), base.size());
  const std::size_t at = base.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(base);
  std::string out(base.substr(0, start));
  out.append(base.substr(start + at + 1));
  return out;
}

// A trailing ":line" or ":line:column" of a stack address.
std::size_t positionStart(std::string_view s) {
  std::size_t cut = s.size();
  for (int group = 0; group < 2; ++group) {
    std::size_t i = cut;
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    if (i == cut || i == 0 || s[i - 1] != ':') break;
    cut = i - 1;
  }
  return cut;
}

const RE2& webAddress() {
  static const RE2 re = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);  // byte-wise: every excluded byte is ASCII
    return RE2(R"re(https?://[^ \t\n\f\r()'"<>]+)re", opts);
  }();
  return re;
}

}  // namespace

std::pair<std::string, std::string> cleanRequestID(std::string_view id, std::string_view header,
                                                   bool allowed) {
  // Lower-cased before the check, as validHeaderName accepts no capitals; the ID keeps its case.
  std::string name = utf8::lower(header);
  if (!allowed || !validRequestID(id) || !validHeaderName(name)) return {};
  return {std::string(id), std::move(name)};
}

std::string stripValues(std::string_view part) {
  std::string out;
  std::size_t pos = 0;
  // "a=1&&b&c=2" gives "a=…&b&c=…": names stay, the empty item vanishes. With "<=" the last round
  // may see an empty rest, which is skipped; pos then passes the size and ends the loop.
  while (pos <= part.size()) {
    std::size_t amp = part.find('&', pos);
    if (amp == std::string_view::npos) amp = part.size();
    const std::string_view item = part.substr(pos, amp - pos);
    pos = amp + 1;
    if (item.empty()) continue;
    if (!out.empty()) out.push_back('&');
    if (const auto eq = item.find('='); eq != std::string_view::npos) {
      out.append(item.substr(0, eq));
      out.append("=\u2026");
    } else {
      out.append(item);
    }
  }
  return out;
}

std::string redactPageURL(std::string_view url) {
  std::string_view before = url;
  std::string_view fragment;
  const auto hash = url.find('#');
  if (hash != std::string_view::npos) {
    before = url.substr(0, hash);
    fragment = url.substr(hash + 1);
  }
  std::string_view base = before;
  std::string_view query;
  const auto question = before.find('?');
  if (question != std::string_view::npos) {
    base = before.substr(0, question);
    query = before.substr(question + 1);
  }
  std::string out = dropUserInfo(base);
  if (question != std::string_view::npos) {
    // A query of nothing but "&" strips to an empty text, and its "?" goes too.
    std::string stripped = stripValues(query);
    if (!stripped.empty()) out.append("?").append(stripped);
  }
  if (hash != std::string_view::npos) {
    out.push_back('#');
    // Without a "=" the fragment holds no parameters, as in "#top", and is kept whole.
    if (fragment.find('=') != std::string_view::npos)
      out.append(stripValues(fragment));
    else
      out.append(fragment);
  }
  return out;
}

std::string redactStackURLs(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  re2::StringPiece match;
  const re2::StringPiece input(text.data(), text.size());
  while (pos < text.size() &&
         webAddress().Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<std::size_t>(match.data() - text.data());
    out.append(text.substr(pos, start - pos));
    const std::string_view address(match.data(), match.size());
    const std::size_t cut = positionStart(address);
    out.append(redactPageURL(address.substr(0, cut)));
    out.append(address.substr(cut));
    pos = start + match.size();
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

Result<std::string> cleanContext(const bj::value& raw, bool requestIDs, bool traceparent) {
  if (raw.is_null()) return std::string("{}");
  if (!raw.is_object()) return Fail(context::notObject);

  // The whole context is read first: a wrong type anywhere, also in entries
  // outside the windows, makes it invalid.
  ContextIn in;
  if (auto read = json::bind(raw, in); !read) return Fail(context::invalid(read.error()));

  ContextIn out;
  out.console = cleanConsole(window(in.console, kConsoleWindow));
  out.errors = cleanErrors(window(in.errors, kErrorWindow));
  out.network = cleanNetwork(window(in.network, kNetworkWindow), requestIDs, traceparent);
  out.steps = cleanSteps(window(in.steps, kStepWindow), requestIDs);
  // A sent_at out of range becomes 0 and does not fail the context.
  out.sent_at = validTime(in.sent_at) ? in.sent_at : 0;
  return json::write(out);
}

}  // namespace tvn
