#pragma once
// Reading tool arguments. The input schema has already checked the types, so
// a member that is absent or null reads as the given default.
#include <algorithm>
#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvn::assistant {

inline bool present(const boost::json::object& args, std::string_view key) {
  const boost::json::value* v = args.if_contains(key);
  return v && !v->is_null();
}

inline std::int64_t intArg(const boost::json::object& args, std::string_view key,
                           std::int64_t fallback = 0) {
  const boost::json::value* v = args.if_contains(key);
  return v && v->is_int64() ? v->get_int64() : fallback;
}

inline std::string textArg(const boost::json::object& args, std::string_view key) {
  const boost::json::value* v = args.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

inline bool boolArg(const boost::json::object& args, std::string_view key, bool fallback) {
  const boost::json::value* v = args.if_contains(key);
  return v && v->is_bool() ? v->get_bool() : fallback;
}

// 0 or less gives dflt, above max gives max.
inline std::int64_t clampLimit(std::int64_t v, std::int64_t dflt, std::int64_t max) {
  return v <= 0 ? dflt : std::min(v, max);
}

}  // namespace tvn::assistant
