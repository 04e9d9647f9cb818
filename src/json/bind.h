#pragma once
// Filling records from a JSON document. Member names match field names without
// regard to ASCII case (an exact match first); a member given twice keeps the
// later value; unknown members are ignored; null leaves a plain field as it is
// and empties an optional, list, map or raw value. A value of the wrong type, an
// integer field given a fraction or an out-of-range number fails with a message
// naming the field.
#include <boost/json/value.hpp>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "json/read.h"
#include "json/record.h"

namespace tvn::json {

using BindResult = std::expected<void, std::string>;

namespace detail {

// Where a value sits in the document ("items[2].name"): a chain of the
// callers' frames, made into text only for a failure message.
class Where {
 public:
  Where(std::string_view path = "") : name_(path) {}  // a path given as text
  Where(const char* path) : name_(path) {}
  static Where field(const Where& parent, std::string_view name) {
    return {&parent, name, 0, false};
  }
  static Where index(const Where& parent, std::size_t i) { return {&parent, {}, i, true}; }
  std::string text() const;

 private:
  Where(const Where* parent, std::string_view name, std::size_t i, bool isIndex)
      : parent_(parent), name_(name), index_(i), isIndex_(isIndex) {}
  const Where* parent_ = nullptr;
  std::string_view name_;  // the field's name, or the whole path of a root
  std::size_t index_ = 0;
  bool isIndex_ = false;
};

std::string_view kindName(const boost::json::value& v);
std::unexpected<std::string> fail(const Where& where, std::string_view msg);
std::unexpected<std::string> typeError(const Where& where, std::string_view want,
                                       const boost::json::value& got);
std::unexpected<std::string> outOfRange(const Where& where, const boost::json::value& v);
// The integer in v when it is one and fits [min, max]; else the failure.
std::expected<std::int64_t, std::string> signedIn(const boost::json::value& v, std::int64_t min,
                                                  std::int64_t max, const Where& where);
std::expected<std::uint64_t, std::string> unsignedIn(const boost::json::value& v, std::uint64_t max,
                                                     const Where& where);

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// Every overload is declared before any is defined, so nested types find each other.
BindResult bindValue(const boost::json::value& v, bool& out, const Where& where);
template <Integer T>
BindResult bindValue(const boost::json::value& v, T& out, const Where& where);
template <std::floating_point T>
BindResult bindValue(const boost::json::value& v, T& out, const Where& where);
BindResult bindValue(const boost::json::value& v, std::string& out, const Where& where);
BindResult bindValue(const boost::json::value& v, boost::json::value& out, const Where& where);
// Points at the value inside the document instead of copying it: the document
// must outlive the field.
BindResult bindValue(const boost::json::value& v, const boost::json::value*& out,
                     const Where& where);
template <class T>
BindResult bindValue(const boost::json::value& v, std::optional<T>& out, const Where& where);
template <class T>
BindResult bindValue(const boost::json::value& v, std::vector<T>& out, const Where& where);
template <class T>
BindResult bindValue(const boost::json::value& v, std::map<std::string, T>& out,
                     const Where& where);
template <Record T>
BindResult bindValue(const boost::json::value& v, T& out, const Where& where);

template <Integer T>
BindResult bindValue(const boost::json::value& v, T& out, const Where& where) {
  if (v.is_null()) return {};
  if constexpr (std::is_signed_v<T>) {
    auto n = signedIn(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), where);
    if (!n) return std::unexpected(std::move(n).error());
    out = static_cast<T>(*n);
  } else {
    auto n = unsignedIn(v, std::numeric_limits<T>::max(), where);
    if (!n) return std::unexpected(std::move(n).error());
    out = static_cast<T>(*n);
  }
  return {};
}

template <std::floating_point T>
BindResult bindValue(const boost::json::value& v, T& out, const Where& where) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return {};
    case boost::json::kind::int64:
      out = static_cast<T>(v.get_int64());
      return {};
    case boost::json::kind::uint64:
      out = static_cast<T>(v.get_uint64());
      return {};
    case boost::json::kind::double_: {
      // A finite number past the type's range is refused, not stored as infinity.
      const double d = v.get_double();
      if (std::isfinite(d) && std::abs(d) > static_cast<double>(std::numeric_limits<T>::max()))
        return outOfRange(where, v);
      out = static_cast<T>(d);
      return {};
    }
    default:
      return typeError(where, "number", v);
  }
}

template <class T>
BindResult bindValue(const boost::json::value& v, std::optional<T>& out, const Where& where) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!out) out.emplace();
  return bindValue(v, *out, where);
}

template <class T>
BindResult bindValue(const boost::json::value& v, std::vector<T>& out, const Where& where) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return typeError(where, "array", v);
  const boost::json::array& a = v.get_array();
  std::vector<T> items;
  items.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    T item{};
    if (auto r = bindValue(a[i], item, Where::index(where, i)); !r) return r;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
BindResult bindValue(const boost::json::value& v, std::map<std::string, T>& out,
                     const Where& where) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_object()) return typeError(where, "object", v);
  for (const auto& member : v.get_object()) {
    T item{};
    std::string_view key = member.key();
    if (auto r = bindValue(member.value(), item, Where::field(where, key)); !r) return r;
    out.insert_or_assign(std::string(key), std::move(item));
  }
  return {};
}

// Binds one member into the field it names; false when no field matches.
template <Record T>
bool bindMember(std::string_view key, const boost::json::value& v, T& out, const Where& where,
                BindResult& result) {
  bool found = false;
  auto tryMatch = [&](auto equal) {
    boost::mp11::mp_for_each<RecordMembers<T>>([&](auto member) {
      if (found || !equal(jsonName(member.name), key)) return;
      found = true;
      result = bindValue(v, out.*member.pointer, Where::field(where, jsonName(member.name)));
    });
  };
  tryMatch([](std::string_view a, std::string_view b) { return a == b; });
  if (!found) tryMatch(ascii::equalFold);
  return found;
}

template <Record T>
BindResult bindValue(const boost::json::value& v, T& out, const Where& where) {
  if (v.is_null()) return {};
  if (!v.is_object()) return typeError(where, "object", v);
  for (const auto& member : v.get_object()) {
    BindResult result;
    bindMember(member.key(), member.value(), out, where, result);
    if (!result) return result;
  }
  return {};
}

}  // namespace detail

// Fills target from v; on failure the message names the field ("field \"age\": ...").
template <class T>
BindResult bind(const boost::json::value& v, T& target) {
  return detail::bindValue(v, target, "");
}

// parseFirst, then bind.
template <class T>
BindResult decodeInto(std::string_view text, T& target) {
  auto v = parseFirst(text);
  if (!v) return std::unexpected(std::move(v).error());
  return bind(*v, target);
}

}  // namespace tvn::json
