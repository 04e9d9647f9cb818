#pragma once
// Writing values as compact JSON: records as objects with their members in
// declaration order, maps and objects with keys sorted, "<", ">", "&", U+2028 and
// U+2029 escaped inside strings, invalid UTF-8 written as \ufffd, integers
// exactly, doubles in the shortest text that reads back the same (fixed notation
// for 1e-6 <= |x| < 2^63, else 1e+21 / 1e-7; zero, also negative, as 0). NaN and
// infinities, which JSON cannot hold, are written as null.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace tvn::json {

// How strings are escaped. HtmlSafe is the writer's own form: "<", ">" and "&"
// as \u003c, \u003e and \u0026, backspace and form feed as \b and \f. Readable
// keeps "<", ">" and "&" as they are and writes every control character but
// \n, \r and \t as \u00XX: for text a person or a model reads, never a page.
enum class Escaping { HtmlSafe, Readable };

namespace detail {

void appendString(std::string& out, std::string_view s, Escaping e = Escaping::HtmlSafe);
void appendNumber(std::string& out, double d);
void appendNumber(std::string& out, float f);
void appendNumber(std::string& out, std::int64_t n);
void appendNumber(std::string& out, std::uint64_t n);
void appendValue(std::string& out, const boost::json::value& v);
void appendValue(std::string& out, const boost::json::object& o);
void appendValue(std::string& out, const boost::json::array& a);
inline void appendValue(std::string& out, const boost::json::string& s) {
  appendString(out, std::string_view(s.data(), s.size()));
}
inline void appendValue(std::string& out, bool b) { out += b ? "true" : "false"; }
inline void appendValue(std::string& out, std::string_view s) { appendString(out, s); }
inline void appendValue(std::string& out, const std::string& s) { appendString(out, s); }
inline void appendValue(std::string& out, const char* s) { appendString(out, s); }

template <class T>
requires std::integral<T> &&
    (!std::same_as<T, bool>)&&(!std::same_as<T, char>)void appendValue(std::string& out, T n) {
  if constexpr (std::is_signed_v<T>)
    appendNumber(out, static_cast<std::int64_t>(n));
  else
    appendNumber(out, static_cast<std::uint64_t>(n));
}
template <std::floating_point T>
void appendValue(std::string& out, T d) {
  if constexpr (std::same_as<T, float>)
    appendNumber(out, d);
  else
    appendNumber(out, static_cast<double>(d));
}
template <class T>
void appendValue(std::string& out, const std::optional<T>& v);
template <class T>
void appendValue(std::string& out, const std::vector<T>& v);
template <class T>
void appendValue(std::string& out, const std::map<std::string, T, std::less<>>& m);
template <class T>
void appendValue(std::string& out, const std::map<std::string, T>& m);
template <Record T>
void appendValue(std::string& out, const T& r);

template <class T>
void appendValue(std::string& out, const std::optional<T>& v) {
  if (v)
    appendValue(out, *v);
  else
    out += "null";
}

template <class T>
void appendValue(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    appendValue(out, v[i]);
  }
  out += ']';
}

template <class Map>
void appendMap(std::string& out, const Map& m) {  // std::map iterates in key order
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    appendString(out, k);
    out += ':';
    appendValue(out, v);
  }
  out += '}';
}
template <class T>
void appendValue(std::string& out, const std::map<std::string, T, std::less<>>& m) {
  appendMap(out, m);
}
template <class T>
void appendValue(std::string& out, const std::map<std::string, T>& m) {
  appendMap(out, m);
}

// What counts as empty for a member marked with TVN_JSON_OMIT_EMPTY.
template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::same_as<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == T{};
  else if constexpr (std::same_as<T, boost::json::value>)
    return v.is_null();
  else if constexpr (requires { v.has_value(); })
    return !v.has_value();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false;  // records are never empty
}

template <class T>
constexpr bool omitsWhenEmpty(std::string_view member) {
  if constexpr (requires { tvnJsonOmitEmpty(static_cast<const T*>(nullptr), member); })
    return tvnJsonOmitEmpty(static_cast<const T*>(nullptr), member);
  else
    return false;
}

template <Record T>
void appendValue(std::string& out, const T& r) {
  out += '{';
  bool first = true;
  boost::mp11::mp_for_each<RecordMembers<T>>([&](auto member) {
    const auto& field = r.*member.pointer;
    if (omitsWhenEmpty<T>(member.name) && isEmpty(field)) return;
    if (!first) out += ',';
    first = false;
    appendString(out, jsonName(member.name));
    out += ':';
    appendValue(out, field);
  });
  out += '}';
}

}  // namespace detail

// Appends s as a JSON string, quoted, to out.
inline void appendString(std::string& out, std::string_view s, Escaping e) {
  detail::appendString(out, s, e);
}

// Appends v as compact JSON to out.
template <class T>
void writeTo(std::string& out, const T& v) {
  detail::appendValue(out, v);
}

// v as compact JSON (no closing newline: writeJSON adds it).
template <class T>
std::string write(const T& v) {
  std::string out;
  detail::appendValue(out, v);
  return out;
}

}  // namespace tvn::json
