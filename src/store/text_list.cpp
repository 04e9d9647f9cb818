/*
 * Turns the JSON text of a list column back into strings, giving up the whole list rather than
 * returning part of it.
 */
#include "store/text_list.h"

#include <boost/json/value.hpp>

#include "json/read.h"

namespace tvn::store {

std::vector<std::string> readTextList(std::string_view stored) {
  std::vector<std::string> out;
  if (stored == "[]") return out;  // most rows: no parse needed
  auto v = json::parseWhole(stored);
  if (!v || !v->is_array()) return out;
  for (const auto& item : v->as_array()) {
    // One wrong item drops those already read: ["a", 1] reads as no texts, not as "a".
    if (!item.is_string()) return {};
    out.emplace_back(item.as_string());
  }
  return out;
}

}  // namespace tvn::store
