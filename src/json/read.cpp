#include "json/read.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <optional>

#include "base/utf8.h"

namespace tvn::json {
namespace {

namespace bj = boost::json;

constexpr std::string_view kEndOfInput = "unexpected end of JSON input";
// Deep enough for any real document, shallow enough for the recursive walks over it.
constexpr std::size_t kMaxDepth = 10000;

std::optional<unsigned> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  auto r = std::from_chars(s.data() + at, s.data() + at + 4, v, 16);
  if (r.ec != std::errc() || r.ptr != s.data() + at + 4) return std::nullopt;
  return v;
}

bool isHigh(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The position of the first \u escape of a lone surrogate, or npos; the
// parser would refuse the whole document over it.
// The scan starts at `from`, inside a string when `inString`.
std::size_t loneSurrogate(std::string_view t, std::size_t from = 0, bool inString = false) {
  if (t.find("\\u", from) == std::string_view::npos) return std::string_view::npos;  // most texts
  for (std::size_t i = from; i < t.size(); ++i) {
    char c = t[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\' || i + 1 >= t.size()) continue;
    if (t[i + 1] != 'u') {
      ++i;  // skip the escaped character, which may be a quote
      continue;
    }
    auto u = hex4(t, i + 2);
    if (!u) continue;  // malformed: the parser reports it
    if (isHigh(*u) && i + 7 < t.size() && t[i + 6] == '\\' && t[i + 7] == 'u') {
      auto low = hex4(t, i + 8);
      if (low && isLow(*low)) {
        i += 11;
        continue;
      }
    }
    if (isHigh(*u) || isLow(*u)) return i;
    i += 5;
  }
  return std::string_view::npos;
}

// Rewrites each \u escape of a lone surrogate as \ufffd (same length, in
// place), starting at the first one. The scan goes on inside the string it
// was in, as the replacement keeps the text's shape.
void replaceLoneSurrogates(std::string& t, std::size_t at) {
  while (at != std::string::npos) {
    t.replace(at, 6, "\\ufffd");
    at = loneSurrogate(t, at + 6, true);
  }
}

// A decimal number outside the double range: true when it is too small rather than too large.
bool underflows(std::string_view num) {
  long exponent = 0;
  std::size_t e = num.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view ex = num.substr(e + 1);
    bool neg = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
    for (char c : ex) exponent = std::min(exponent * 10 + (c - '0'), 1000000L);
    if (neg) exponent = -exponent;
  }
  std::string_view mant = num.substr(0, e);
  std::size_t dot = mant.find('.');
  std::size_t intEnd = dot == std::string_view::npos ? mant.size() : dot;
  long lead = 0;  // power of ten of the first non-zero digit
  bool found = false;
  for (std::size_t i = 0; i < mant.size() && !found; ++i) {
    char c = mant[i];
    if (c < '1' || c > '9') continue;
    found = true;
    lead = i < intEnd ? static_cast<long>(intEnd - i) - 1 : -static_cast<long>(i - intEnd);
  }
  return lead + exponent < 0;
}

// Builds the document like Boost's own handler, but converts each number from its
// text with std::from_chars: Boost 1.81's conversion can be one unit off in the last place.
struct Builder {
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  bj::value_stack st;
  std::string number;   // a number's text so far
  std::string failure;  // our own message when the handler stopped the parse

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t n, bj::error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t n, bj::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t v, bj::string_view, bj::error_code&) {
    number.clear();
    st.push_int64(v);
    return true;
  }
  bool on_uint64(std::uint64_t v, bj::string_view, bj::error_code&) {
    number.clear();
    st.push_uint64(v);
    return true;
  }
  bool on_double(double, bj::string_view s, bj::error_code& ec) {
    number.append(s.data(), s.size());
    // An integer literal reaches here only past the 64-bit range; through a
    // double it would come out rounded, so it is refused as written.
    if (number.find_first_of(".eE") == std::string::npos) {
      failure = "number " + number + " is out of range";
      ec = bj::error::exponent_overflow;
      return false;
    }
    double d = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), d);
    if (r.ec == std::errc::result_out_of_range && underflows(number)) {
      d = number[0] == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      failure = "number " + number + " is out of range";
      ec = bj::error::exponent_overflow;
      return false;
    }
    number.clear();
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

std::string message(const bj::error_code& ec, const Builder& b, std::size_t offset) {
  if (!b.failure.empty()) return b.failure;
  if (ec == bj::error::incomplete) return std::string(kEndOfInput);
  return ec.message() + " at offset " + std::to_string(offset);
}

std::expected<bj::value, std::string> parse(std::string_view in,
                                            std::optional<std::string_view> cutMessage,
                                            bool whole = false, bj::storage_ptr storage = {}) {
  // Copied only when something has to be rewritten, which is rare.
  std::string repaired;
  std::string_view text = in;
  bool copied = false;
  if (!utf8::valid(in)) {
    repaired = utf8::repair(in);
    text = repaired;
    copied = true;
  }
  if (const std::size_t at = loneSurrogate(text); at != std::string_view::npos) {
    if (!copied) repaired = std::string(text);
    replaceLoneSurrogates(repaired, at);
    text = repaired;
  }
  bj::parse_options opt;
  opt.max_depth = kMaxDepth;
  bj::basic_parser<Builder> p(opt);
  p.handler().st.reset(std::move(storage));
  bj::error_code ec;
  std::size_t n = 0;
  try {
    n = p.write_some(true, text.data(), text.size(), ec);
    if (!ec && !p.done()) {
      if (cutMessage) return std::unexpected(std::string(*cutMessage));
      p.write_some(false, nullptr, 0, ec);
    }
    if (ec) return std::unexpected(message(ec, p.handler(), n));
    if (whole) {
      for (std::size_t i = n; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return std::unexpected(std::string("invalid character '") + c + "' after top-level value");
      }
    }
    return p.handler().st.release();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<bj::value, std::string> parseFirst(std::string_view text) {
  return parse(text, std::nullopt);
}

std::expected<bj::value, std::string> parseWhole(std::string_view text, bj::storage_ptr storage) {
  return parse(text, std::nullopt, true, std::move(storage));
}

std::expected<bj::value, std::string> parseFirstOfPrefix(std::string_view text,
                                                         std::string_view cutMessage) {
  return parse(text, cutMessage);
}

}  // namespace tvn::json
