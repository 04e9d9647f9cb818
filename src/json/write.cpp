#include "json/write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/utf8.h"

namespace tvn::json::detail {

namespace bj = boost::json;

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Scientific text from to_chars has at least two exponent digits ("1e-07");
// a negative one-digit exponent is written without the zero ("1e-7").
void trimExponent(char* begin, char*& end) {
  std::size_t n = static_cast<std::size_t>(end - begin);
  if (n >= 4 && begin[n - 4] == 'e' && begin[n - 3] == '-' && begin[n - 2] == '0') {
    begin[n - 2] = begin[n - 1];
    --end;
  }
}

template <class F>
void appendFloat(std::string& out, F d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {  // also -0, which "-0" would read back as the integer 0
    out += '0';
    return;
  }
  F a = std::fabs(d);
  // Past 2^63 the fixed form is an integer too large for the reader, so such
  // doubles take the exponent form as well.
  bool scientific = a < static_cast<F>(1e-6) || a >= static_cast<F>(0x1p63);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d,
                         scientific ? std::chars_format::scientific : std::chars_format::fixed);
  char* end = r.ptr;
  if (scientific) trimExponent(buf, end);
  out.append(buf, end);
}

// Printable ASCII that goes out as it is; the HTML-safe form escapes the
// characters that could end a script element or start markup.
constexpr bool plain(unsigned char c, Escaping e) {
  if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return e == Escaping::Readable || (c != '<' && c != '>' && c != '&');
}

void appendByteEscape(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

void appendString(std::string& out, std::string_view s, Escaping e) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of plain bytes go in with one append.
    std::size_t run = i;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]), e)) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
        case '\f':
          if (e == Escaping::Readable)
            appendByteEscape(out, c);
          else
            out += c == '\b' ? "\\b" : "\\f";
          break;
        default:
          appendByteEscape(out, c);
      }
      continue;
    }
    std::size_t start = i;
    char32_t cp = utf8::next(s, i);
    if (cp == utf8::kReplacement && i - start == 1)
      out += "\\ufffd";
    else if (cp == 0x2028)
      out += "\\u2028";
    else if (cp == 0x2029)
      out += "\\u2029";
    else
      out.append(s.substr(start, i - start));
  }
  out += '"';
}

void appendNumber(std::string& out, double d) { appendFloat(out, d); }
void appendNumber(std::string& out, float f) { appendFloat(out, f); }

void appendNumber(std::string& out, std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void appendNumber(std::string& out, std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void appendValue(std::string& out, const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null:
      out += "null";
      return;
    case bj::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case bj::kind::int64:
      appendNumber(out, v.get_int64());
      return;
    case bj::kind::uint64:
      appendNumber(out, v.get_uint64());
      return;
    case bj::kind::double_:
      appendNumber(out, v.get_double());
      return;
    case bj::kind::string:
      appendValue(out, v.get_string());
      return;
    case bj::kind::array:
      appendValue(out, v.get_array());
      return;
    case bj::kind::object:
      appendValue(out, v.get_object());
      return;
  }
}

void appendValue(std::string& out, const bj::array& a) {
  out += '[';
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i) out += ',';
    appendValue(out, a[i]);
  }
  out += ']';
}

// An object is written like a map: keys sorted by their bytes.
void appendValue(std::string& out, const bj::object& o) {
  std::vector<const bj::key_value_pair*> members;
  members.reserve(o.size());
  for (const auto& kv : o) members.push_back(&kv);
  std::sort(
      members.begin(), members.end(),
      [](const bj::key_value_pair* a, const bj::key_value_pair* b) { return a->key() < b->key(); });
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ',';
    appendString(out, members[i]->key());
    out += ':';
    appendValue(out, members[i]->value());
  }
  out += '}';
}

}  // namespace tvn::json::detail
