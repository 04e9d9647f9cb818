/*
 * Holds the non-template half of JSON binding: the checks that turn a value into a bool, a string
 * or a bounded integer, and the wording of failures. The integer template in the header passes its
 * type's limits to signedIn or unsignedIn and narrows the result. A Where goes along with each
 * value and points back to its parent, so a path is put into text only when fail asks for it.
 * Failures return as std::unexpected strings.
 */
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

// Recurses to the root first and appends on the way back: an empty root, field items, index 2 and
// field name grow as "", "items", "items[2]", "items[2].name". The dot is left out after an empty
// root. Parents are held by pointer, so they must still be alive here.
std::string Where::text() const {
  if (!parent_) return std::string(name_);
  std::string out = parent_->text();
  if (isIndex_) return out + "[" + std::to_string(index_) + "]";
  if (!out.empty()) out += '.';
  out += name_;
  return out;
}

std::unexpected<std::string> fail(const Where& where, std::string_view msg) {
  const std::string path = where.text();
  // A failure at an unnamed root has no field to name, so the message stands alone.
  if (path.empty()) return std::unexpected(std::string(msg));
  return std::unexpected("field " + quoteGo(path) + ": " + std::string(msg));
}

std::unexpected<std::string> typeError(const Where& where, std::string_view want,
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

// A whole double (1.0, 1e2) counts as that integer; a fraction does not.
std::expected<double, std::string> wholeDouble(const bj::value& v, const Where& where) {
  double d = v.get_double();
  // NaN differs from itself and is refused here. An infinity equals its own trunc and passes, so
  // callers must still check the range.
  if (std::trunc(d) != d) return fail(where, "number " + numberText(v) + " is not an integer");
  return d;
}

}  // namespace

std::unexpected<std::string> outOfRange(const Where& where, const bj::value& v) {
  return fail(where, "number " + numberText(v) + " is out of range");
}

std::expected<std::int64_t, std::string> signedIn(const bj::value& v, std::int64_t min,
                                                  std::int64_t max, const Where& where) {
  switch (v.kind()) {
    case bj::kind::int64: {
      std::int64_t n = v.get_int64();
      if (n < min || n > max) return outOfRange(where, v);
      return n;
    }
    case bj::kind::uint64:
      // max must not be negative, or the cast would turn it into a huge limit. min is not tested:
      // the integer template passes a signed type's minimum, which no unsigned value is below.
      if (v.get_uint64() > static_cast<std::uint64_t>(max)) return outOfRange(where, v);
      return static_cast<std::int64_t>(v.get_uint64());
    case bj::kind::double_: {
      auto d = wholeDouble(v, where);
      if (!d) return std::unexpected(std::move(d).error());
      // 2^63 is exact as a double; anything at or past it does not fit.
      if (*d < -9223372036854775808.0 || *d >= 9223372036854775808.0) return outOfRange(where, v);
      // The cast is defined only because the check above ruled out values beyond 64 bits. The
      // narrower limits come next: 300.0 for an 8-bit field gets this far and is then refused.
      auto n = static_cast<std::int64_t>(*d);
      if (n < min || n > max) return outOfRange(where, v);
      return n;
    }
    default:
      // A null would also end up here as a type error; the integer template returns on null before
      // calling.
      return typeError(where, "number", v);
  }
}

std::expected<std::uint64_t, std::string> unsignedIn(const bj::value& v, std::uint64_t max,
                                                     const Where& where) {
  switch (v.kind()) {
    case bj::kind::int64: {
      std::int64_t n = v.get_int64();
      // The sign is tested before the cast, which would turn -1 into 2^64 - 1 and let it pass for
      // a 64-bit field.
      if (n < 0 || static_cast<std::uint64_t>(n) > max) return outOfRange(where, v);
      return static_cast<std::uint64_t>(n);
    }
    case bj::kind::uint64:
      if (v.get_uint64() > max) return outOfRange(where, v);
      return v.get_uint64();
    case bj::kind::double_: {
      auto d = wholeDouble(v, where);
      if (!d) return std::unexpected(std::move(d).error());
      // The limit is 2^64, which a double holds exactly; the largest 64-bit integer would round up
      // to it.
      if (*d < 0 || *d >= 18446744073709551616.0) return outOfRange(where, v);
      auto n = static_cast<std::uint64_t>(*d);
      if (n > max) return outOfRange(where, v);
      return n;
    }
    default:
      return typeError(where, "number", v);
  }
}

BindResult bindValue(const bj::value& v, bool& out, const Where& where) {
  if (v.is_null()) return {};
  if (!v.is_bool()) return typeError(where, "boolean", v);
  out = v.get_bool();
  return {};
}

BindResult bindValue(const bj::value& v, std::string& out, const Where& where) {
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(where, "string", v);
  // Copying by size keeps any zero bytes inside the string.
  out.assign(v.get_string().data(), v.get_string().size());
  return {};
}

BindResult bindValue(const bj::value& v, bj::value& out, const Where&) {
  // There is no null check: a JSON null is copied too and replaces what out held.
  out = v;
  return {};
}

BindResult bindValue(const bj::value& v, const bj::value*& out, const Where&) {
  // A JSON null gives a pointer to a null value, not a null pointer, so a field that starts as
  // nullptr can tell an absent member from a null one.
  out = &v;
  return {};
}

}  // namespace tvn::json::detail
