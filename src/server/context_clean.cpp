/*
 * Turns the raw context JSON of a report into a bounded one with known members, and hides
 * credentials and query values in the addresses of error sources and stacks. cleanContext first
 * reads the input into plain records through Reader, where one wrong type rejects everything. It
 * then cuts each list to its last entries and builds new output from what passes the checks,
 * dropping a bad entry or field on its own. Input that no field table or member name asks for is
 * ignored. The redaction helpers work on plain text and need no prior call.
 */
#include "server/context_clean.h"

#include <re2/re2.h>

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "server/report_clean.h"

namespace tvn {
namespace {

namespace json = boost::json;

constexpr std::int64_t kMaxTime = 9007199254740991;  // 2^53 - 1

// 0 is refused because it is also the default of a missing or null t; entries without a time are
// dropped this way.
bool validTime(std::int64_t t) { return t >= 1 && t <= kMaxTime; }
// Out of range gives 0, not the nearest bound: with hi 999, 404 stays 404, while 1000 and -1
// become 0.
std::int64_t inRangeOrZero(std::int64_t v, std::int64_t hi) { return v >= 0 && v <= hi ? v : 0; }

// Member names match without regard to case; fields are listed in lower case.
bool nameMatches(std::string_view key, std::string_view field) {
  // The byte-by-byte comparison holds only for ASCII keys. A non-ASCII letter can lower to one of
  // another length, as the three-byte Kelvin sign does to k, so such keys take the utf8::lower
  // path before sizes are compared.
  bool ascii = true;
  for (char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return utf8::lower(key) == field;
  if (key.size() != field.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != field[i]) return false;
  }
  return true;
}

// Reads JSON values into plain records with the rules of every JSON body:
// null leaves a field unset, integers refuse fractions, a wrong type anywhere
// fails the whole read (the first failure is kept as the message).
class Reader {
 public:
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Builds messages such as "steps[3].t: want an integer". They are never empty, which is why
  // failed() can use the message as its flag.
  void fail(const std::string& path, std::string_view want) {
    if (error_.empty()) error_ = path + ": want " + std::string(want);
  }

  void read(const json::value& v, std::int64_t& out, const std::string& path) {
    if (v.is_null()) return;
    // A number may be held as signed or unsigned, so both are accepted as long as the value fits
    // int64. 3.5 and even 3.0 are held as doubles and fail, as does an integer above INT64_MAX.
    if (v.is_int64()) {
      out = v.get_int64();
    } else if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = static_cast<std::int64_t>(v.get_uint64());
    } else {
      fail(path, "an integer");
    }
  }
  void read(const json::value& v, std::string& out, const std::string& path) {
    if (v.is_null()) return;
    if (!v.is_string()) return fail(path, "a string");
    out = std::string(v.get_string());
  }
  void read(const json::value& v, bool& out, const std::string& path) {
    if (v.is_null()) return;
    if (!v.is_bool()) return fail(path, "a boolean");
    out = v.get_bool();
  }

 private:
  std::string error_;
};

// Ties a JSON name to a member of T. The alternative held by the variant picks the matching
// Reader::read overload in readObject, so the type a field accepts follows from its declaration.
template <class T>
struct Field {
  std::string_view name;
  std::variant<std::int64_t T::*, std::string T::*, bool T::*> member;
};

// Later members override earlier ones that match the same field.
template <class T>
void readObject(Reader& rd, const json::value& v, T& out, std::span<const Field<T>> fields,
                const std::string& path) {
  if (v.is_null()) return;
  if (!v.is_object()) return rd.fail(path, "an object");
  // Members that match no field are skipped without an error. For {"T": 5, "t": null} the 5 stays,
  // because null leaves the field alone.
  for (const auto& member : v.get_object()) {
    for (const Field<T>& f : fields) {
      if (!nameMatches(member.key(), f.name)) continue;
      std::visit(
          [&](auto ptr) { rd.read(member.value(), out.*ptr, path + "." + std::string(f.name)); },
          f.member);
      break;
    }
    if (rd.failed()) return;
  }
}

template <class T>
void readList(Reader& rd, const json::value& v, std::vector<T>& out,
              std::span<const Field<T>> fields, const std::string& path) {
  if (v.is_null()) return;
  if (!v.is_array()) return rd.fail(path, "a list");
  const json::array& items = v.get_array();
  // Each entry starts from defaults, so a null entry keeps t at 0 and is dropped later by
  // validTime. If the key of the list occurs twice, assign discards what the first one left.
  out.assign(items.size(), T{});
  for (std::size_t i = 0; i < items.size() && !rd.failed(); ++i)
    readObject(rd, items[i], out[i], fields, path + "[" + std::to_string(i) + "]");
}

struct ConsoleIn {
  std::int64_t t = 0;
  std::string level, text;
};
constexpr Field<ConsoleIn> kConsoleFields[] = {
    {"t", &ConsoleIn::t}, {"level", &ConsoleIn::level}, {"text", &ConsoleIn::text}};

struct ErrorIn {
  std::int64_t t = 0, line = 0, col = 0;
  std::string kind, message, source, stack, tag, url;
};
constexpr Field<ErrorIn> kErrorFields[] = {
    {"t", &ErrorIn::t},           {"kind", &ErrorIn::kind}, {"message", &ErrorIn::message},
    {"source", &ErrorIn::source}, {"line", &ErrorIn::line}, {"col", &ErrorIn::col},
    {"stack", &ErrorIn::stack},   {"tag", &ErrorIn::tag},   {"url", &ErrorIn::url}};

struct NetworkIn {
  std::int64_t t = 0, status = 0, duration = 0;
  std::string type, method, url, error, rid, rid_header, trace_id;
};
constexpr Field<NetworkIn> kNetworkFields[] = {{"t", &NetworkIn::t},
                                               {"type", &NetworkIn::type},
                                               {"method", &NetworkIn::method},
                                               {"url", &NetworkIn::url},
                                               {"status", &NetworkIn::status},
                                               {"duration", &NetworkIn::duration},
                                               {"error", &NetworkIn::error},
                                               {"rid", &NetworkIn::rid},
                                               {"rid_header", &NetworkIn::rid_header},
                                               {"trace_id", &NetworkIn::trace_id}};

struct StepIn {
  std::int64_t t = 0, width = 0, height = 0;
  std::string type, how, url, text, selector, tag, role, rid, rid_header;
  bool masked = false;
};
constexpr Field<StepIn> kStepFields[] = {{"t", &StepIn::t},
                                         {"type", &StepIn::type},
                                         {"how", &StepIn::how},
                                         {"url", &StepIn::url},
                                         {"text", &StepIn::text},
                                         {"selector", &StepIn::selector},
                                         {"tag", &StepIn::tag},
                                         {"role", &StepIn::role},
                                         {"masked", &StepIn::masked},
                                         {"width", &StepIn::width},
                                         {"height", &StepIn::height},
                                         {"rid", &StepIn::rid},
                                         {"rid_header", &StepIn::rid_header}};

// Holds the whole input, longer lists included. The windows are cut after reading, so a wrong type
// in an early entry still rejects the context.
struct ContextIn {
  std::vector<ConsoleIn> console;
  std::vector<ErrorIn> errors;
  std::vector<NetworkIn> network;
  std::vector<StepIn> steps;
  std::int64_t sent_at = 0;
};

constexpr std::size_t kConsoleWindow = 200;
constexpr std::size_t kErrorWindow = 50;
constexpr std::size_t kNetworkWindow = 100;
constexpr std::size_t kStepWindow = 50;

// The last n entries as sent; earlier ones are never looked at.
template <class T>
std::span<const T> window(const std::vector<T>& all, std::size_t n) {
  // With 230 console entries and n = 200, entries 30 to 229 remain. The span points into all, so
  // the vector has to outlive it. Entries are counted before they are checked, so bad ones use up
  // places and the output can be shorter than n.
  std::span<const T> s(all);
  return s.size() > n ? s.subspan(s.size() - n) : s;
}

bool oneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set)
    if (v == s) return true;
  return false;
}

// Leaves out empty strings and, in the overload below, zeros, so a value that inRangeOrZero
// refused disappears from the output.
void putIfSet(json::object& o, std::string_view key, std::string v) {
  if (!v.empty()) o.emplace(key, std::move(v));
}
void putIfSet(json::object& o, std::string_view key, std::int64_t v) {
  if (v != 0) o.emplace(key, v);
}

json::array cleanConsole(std::span<const ConsoleIn> in) {
  json::array out;
  for (const ConsoleIn& e : in) {
    if (!validTime(e.t)) continue;
    json::object o;
    o.emplace("t", e.t);
    // An unknown level is turned into "log" instead of costing the entry; the match is exact, so
    // "WARN" becomes "log" too.
    o.emplace("level", oneOf(e.level, {"log", "info", "warn", "error", "debug"}) ? e.level : "log");
    o.emplace("text", truncateText(e.text, 2000));
    out.emplace_back(std::move(o));
  }
  return out;
}

json::array cleanErrors(std::span<const ErrorIn> in) {
  json::array out;
  for (const ErrorIn& e : in) {
    // Unlike an unknown console level, an unknown kind drops the entry.
    if (!validTime(e.t) || !oneOf(e.kind, {"error", "rejection", "resource"})) continue;
    json::object o;
    o.emplace("t", e.t);
    o.emplace("kind", e.kind);
    o.emplace("message", truncateText(e.message, 2000));
    // Redaction has to come before the cut: a cut inside "user:password@" would remove the @ by
    // which dropUserInfo finds the credential. Redaction can also lengthen the text, as "a=" gains
    // an ellipsis, so the cut must be last to keep the limit.
    putIfSet(o, "source", truncate(redactStackURLs(e.source), 2048));
    putIfSet(o, "line", inRangeOrZero(e.line, 10000000));
    putIfSet(o, "col", inRangeOrZero(e.col, 10000000));
    putIfSet(o, "stack", truncateText(redactStackURLs(e.stack), 8000));
    putIfSet(o, "tag", truncate(e.tag, 20));
    putIfSet(o, "url", truncate(e.url, 2048));
    out.emplace_back(std::move(o));
  }
  return out;
}

// Accepts 32 lower-case hex digits. Upper case is refused, not converted, and so is the all-zero
// ID, which W3C Trace Context defines as invalid.
bool validTraceID(std::string_view id) {
  if (id.size() != 32 || id == std::string(32, '0')) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

json::array cleanNetwork(std::span<const NetworkIn> in, bool requestIDs, bool traceparent) {
  json::array out;
  for (const NetworkIn& e : in) {
    if (!validTime(e.t) || !oneOf(e.type, {"fetch", "xhr"})) continue;
    json::object o;
    o.emplace("t", e.t);
    o.emplace("type", e.type);
    o.emplace("method", truncate(e.method, 16));
    o.emplace("url", truncate(e.url, 2048));
    // status and duration are written even as 0, in contrast to the members that go through
    // putIfSet; a status of 1000 appears as 0.
    o.emplace("status", inRangeOrZero(e.status, 999));
    o.emplace("duration", inRangeOrZero(e.duration, 86400000));
    putIfSet(o, "error", truncate(e.error, 300));
    // Gives both parts or neither, so a request ID is never stored without its header name.
    auto [rid, header] = cleanRequestID(e.rid, e.rid_header, requestIDs);
    putIfSet(o, "rid", std::move(rid));
    putIfSet(o, "rid_header", std::move(header));
    if (traceparent && validTraceID(e.trace_id)) o.emplace("trace_id", e.trace_id);
    out.emplace_back(std::move(o));
  }
  return out;
}

json::array cleanSteps(std::span<const StepIn> in, bool requestIDs) {
  json::array out;
  for (const StepIn& e : in) {
    if (!validTime(e.t) || !oneOf(e.type, {"load", "navigate", "click", "submit", "resize"}))
      continue;
    json::object o;
    o.emplace("t", e.t);
    o.emplace("type", e.type);
    if (oneOf(e.how, {"push", "replace", "pop", "hash"})) o.emplace("how", e.how);
    putIfSet(o, "url", truncate(e.url, 2048));
    // For a masked step the text is withheld even if it was sent, and the masked member below
    // tells why it is missing.
    if (!e.masked) putIfSet(o, "text", truncate(e.text, 80));
    putIfSet(o, "selector", truncate(e.selector, 200));
    putIfSet(o, "tag", truncate(e.tag, 20));
    putIfSet(o, "role", truncate(e.role, 40));
    if (e.masked) o.emplace("masked", true);
    putIfSet(o, "width", inRangeOrZero(e.width, 100000));
    putIfSet(o, "height", inRangeOrZero(e.height, 100000));
    // Only a load step may carry a request ID; for other types the flag is false and both parts
    // come back empty.
    auto [rid, header] = cleanRequestID(e.rid, e.rid_header, requestIDs && e.type == "load");
    putIfSet(o, "rid", std::move(rid));
    putIfSet(o, "rid_header", std::move(header));
    out.emplace_back(std::move(o));
  }
  return out;
}

apierr::Error contextInvalid(std::string msg) {
  return apierr::New("report.contextInvalid", std::move(msg));
}

bool validRequestID(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  static constexpr std::string_view extra = "._:;/+=@,~-";
  for (char c : id) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Upper case fails here, so cleanRequestID has to lower the name first: "X-Request-Id" passes as
// "x-request-id".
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
  // For "//u:p@host/a@b" start is 2 and end is 10, the slash. The @ is found at offset 3 of the
  // authority, so the rest is taken from index 6 and gives "//host/a@b"; the @ in the path is
  // untouched.
  std::size_t start = std::string_view::npos;
  if (base.starts_with("//")) {
    start = 2;
  } else if (const auto sep = base.find("://"); sep != std::string_view::npos && sep > 0) {
    bool scheme = true;
    for (std::size_t i = 0; i < sep; ++i) scheme = scheme && isSchemeChar(base[i], i == 0);
    // Text before "://" that is no valid scheme, such as "/go/http", leaves start unset, and the
    // address is returned unchanged.
    if (scheme) start = sep + 3;
  }
  if (start == std::string_view::npos) return std::string(base);
  // A backslash ends the authority like a slash, because browsers read it as one in web addresses.
  const std::size_t end = std::min(base.find_first_of("/\\", start), base.size());
  // The last @ counts, as a password may contain one: "//u:p@q@host" gives "//host".
  const std::size_t at = base.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(base);
  std::string out(base.substr(0, start));
  out.append(base.substr(start + at + 1));
  return out;
}

// A trailing ":line" or ":line:column" of a stack address.
std::size_t positionStart(std::string_view s) {
  // For "app.js:10:5" the first round moves cut from 11 to 9 and the second to 6, so the name
  // remains. In "host:8080" the port is taken for a line number, which changes nothing in the text
  // since redactStackURLs appends the cut part as it was.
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
  std::string name = utf8::lower(header);
  if (!allowed || !validRequestID(id) || !validHeaderName(name)) return {};
  return {std::string(id), std::move(name)};
}

std::string stripValues(std::string_view part) {
  std::string out;
  std::size_t pos = 0;
  // pos ends at size + 1 after the last item, which stops the loop. "a=1&&b&c=2" becomes
  // "a=…&b&c=…": empty items vanish and names without a value stay.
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
  // The fragment is split off first because a ? behind the # belongs to it: "/a#/b?x=1" has no
  // query, and its fragment becomes "/b?x=…".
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
    std::string stripped = stripValues(query);
    if (!stripped.empty()) out.append("?").append(stripped);
  }
  if (hash != std::string_view::npos) {
    out.push_back('#');
    // A fragment without = is kept whole, like a plain anchor; one with = may carry values and is
    // treated like a query.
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
    // The position is cut off before redaction; otherwise "a.js?v=3:10:5" would lose it as part of
    // the value of v. This way it becomes "a.js?v=…:10:5".
    const std::size_t cut = positionStart(address);
    out.append(redactPageURL(address.substr(0, cut)));
    out.append(address.substr(cut));
    pos = start + match.size();
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// null gives an empty object, whereas any other accepted input gives all four lists, even if they
// are empty. requestIDs and traceparent decide whether request IDs and trace IDs are kept.
Result<json::object> cleanContext(const json::value& raw, bool requestIDs, bool traceparent) {
  if (raw.is_null()) return json::object{};
  if (!raw.is_object()) return Fail(contextInvalid("context must be a JSON object"));

  ContextIn in;
  Reader rd;
  for (const auto& member : raw.get_object()) {
    const std::string_view key = member.key();
    if (nameMatches(key, "console"))
      readList<ConsoleIn>(rd, member.value(), in.console, kConsoleFields, "console");
    else if (nameMatches(key, "errors"))
      readList<ErrorIn>(rd, member.value(), in.errors, kErrorFields, "errors");
    else if (nameMatches(key, "network"))
      readList<NetworkIn>(rd, member.value(), in.network, kNetworkFields, "network");
    else if (nameMatches(key, "steps"))
      readList<StepIn>(rd, member.value(), in.steps, kStepFields, "steps");
    else if (nameMatches(key, "sent_at"))
      rd.read(member.value(), in.sent_at, "sent_at");
    if (rd.failed()) return Fail(contextInvalid("invalid context: " + rd.error()));
  }

  json::object out;
  out.emplace("console", cleanConsole(window(in.console, kConsoleWindow)));
  out.emplace("errors", cleanErrors(window(in.errors, kErrorWindow)));
  out.emplace("network", cleanNetwork(window(in.network, kNetworkWindow), requestIDs, traceparent));
  out.emplace("steps", cleanSteps(window(in.steps, kStepWindow), requestIDs));
  // A sent_at out of range is left out without rejecting the context; a wrong type has already
  // failed above.
  if (validTime(in.sent_at)) out.emplace("sent_at", in.sent_at);
  return out;
}

}  // namespace tvn
