#pragma once
// What the reader and the writer share about records: a record is a struct
// described once with BOOST_DESCRIBE_STRUCT(Type, (Bases...), (member, ...)).
// Its JSON member names are the C++ member names, a trailing "_" dropped (so a
// member can be called `default_` or `public_`).
#include <boost/describe.hpp>
#include <string_view>

namespace tvn::json {

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;

namespace detail {

template <class T>
using RecordMembers = boost::describe::describe_members<T, boost::describe::mod_public |
                                                               boost::describe::mod_inherited>;

constexpr std::string_view jsonName(std::string_view member) {
  if (member.size() > 1 && member.back() == '_') member.remove_suffix(1);
  return member;
}

// Whether `member` is one of the comma-separated names in `list`.
constexpr bool listed(std::string_view list, std::string_view member) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == member) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace detail
}  // namespace tvn::json

// Members of a record left out of its JSON when empty: false, 0, "", an empty
// list or map, an unset optional, a null value. Write it next to the
// BOOST_DESCRIBE_STRUCT of the record, in the same namespace:
//   TVN_JSON_OMIT_EMPTY(Reply, note, tags)
#define TVN_JSON_OMIT_EMPTY(Type, ...)                                                \
  [[maybe_unused]] constexpr bool tvnJsonOmitEmpty(const Type*, std::string_view m) { \
    return ::tvn::json::detail::listed(#__VA_ARGS__, m);                              \
  }
