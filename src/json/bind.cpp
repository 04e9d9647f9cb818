#include "json/bind.h"

#include <cmath>

#include "base/quote.h"
#include "json/write.h"

namespace tvn::json::detail {

namespace bj = boost::json;

std::string_view kindName(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null:
      return "null";
    case bj::kind::bool_:
      return "boolean";
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_:
      return "number";
    case bj::kind::string:
      return "string";
    case bj::kind::array:
      return "array";
    case bj::kind::object:
      return "object";
  }
  return "value";
}

std::string fieldPath(std::string_view where, std::string_view name) {
  if (where.empty()) return std::string(name);
  std::string out(where);
  out += '.';
  out += name;
  return out;
}

std::string indexPath(std::string_view where, std::size_t i) {
  return std::string(where) + "[" + std::to_string(i) + "]";
}

std::unexpected<std::string> fail(std::string_view where, std::string_view msg) {
  if (where.empty()) return std::unexpected(std::string(msg));
  return std::unexpected("field " + quoteGo(where) + ": " + std::string(msg));
}

std::unexpected<std::string> typeError(std::string_view where, std::string_view want,
                                       const bj::value& got) {
  return fail(where, "expected " + std::string(want) + ", got " + std::string(kindName(got)));
}

namespace {

std::string numberText(const bj::value& v) {
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  std::string out;
  appendNumber(out, v.get_double());
  return out;
}

std::unexpected<std::string> outOfRange(std::string_view where, const bj::value& v) {
  return fail(where, "number " + numberText(v) + " is out of range");
}

// A whole double (1.0, 1e2) counts as that integer; a fraction does not.
std::expected<double, std::string> wholeDouble(const bj::value& v, std::string_view where) {
  double d = v.get_double();
  if (std::trunc(d) != d) return fail(where, "number " + numberText(v) + " is not an integer");
  return d;
}

}  // namespace

std::expected<std::int64_t, std::string> signedIn(const bj::value& v, std::int64_t min,
                                                  std::int64_t max, std::string_view where) {
  switch (v.kind()) {
    case bj::kind::int64: {
      std::int64_t n = v.get_int64();
      if (n < min || n > max) return outOfRange(where, v);
      return n;
    }
    case bj::kind::uint64:
      if (v.get_uint64() > static_cast<std::uint64_t>(max)) return outOfRange(where, v);
      return static_cast<std::int64_t>(v.get_uint64());
    case bj::kind::double_: {
      auto d = wholeDouble(v, where);
      if (!d) return std::unexpected(std::move(d).error());
      // 2^63 is exact as a double; anything at or past it does not fit.
      if (*d < -9223372036854775808.0 || *d >= 9223372036854775808.0) return outOfRange(where, v);
      auto n = static_cast<std::int64_t>(*d);
      if (n < min || n > max) return outOfRange(where, v);
      return n;
    }
    default:
      return typeError(where, "number", v);
  }
}

std::expected<std::uint64_t, std::string> unsignedIn(const bj::value& v, std::uint64_t max,
                                                     std::string_view where) {
  switch (v.kind()) {
    case bj::kind::int64: {
      std::int64_t n = v.get_int64();
      if (n < 0 || static_cast<std::uint64_t>(n) > max) return outOfRange(where, v);
      return static_cast<std::uint64_t>(n);
    }
    case bj::kind::uint64:
      if (v.get_uint64() > max) return outOfRange(where, v);
      return v.get_uint64();
    case bj::kind::double_: {
      auto d = wholeDouble(v, where);
      if (!d) return std::unexpected(std::move(d).error());
      if (*d < 0 || *d >= 18446744073709551616.0) return outOfRange(where, v);
      auto n = static_cast<std::uint64_t>(*d);
      if (n > max) return outOfRange(where, v);
      return n;
    }
    default:
      return typeError(where, "number", v);
  }
}

BindResult bindValue(const bj::value& v, bool& out, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_bool()) return typeError(where, "boolean", v);
  out = v.get_bool();
  return {};
}

BindResult bindValue(const bj::value& v, std::string& out, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(where, "string", v);
  out.assign(v.get_string().data(), v.get_string().size());
  return {};
}

BindResult bindValue(const bj::value& v, bj::value& out, std::string_view) {
  out = v;
  return {};
}

}  // namespace tvn::json::detail
