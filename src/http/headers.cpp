/*
 * Keeps fields in one vector in the order added and finds them by a linear, case-blind scan; the
 * views handed out point into that vector, so they must not be used after a change to it.
 */
#include "http/headers.h"

#include <algorithm>

#include "base/ascii.h"

namespace tvn::http {

bool equalFold(std::string_view a, std::string_view b) { return ascii::equalFold(a, b); }

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (equalFold(k, name)) return v;
  return {};
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_)
    if (equalFold(k, name)) out.push_back(v);
  return out;
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return equalFold(f.first, name); });
}

void Headers::set(std::string_view name, std::string_view value) {
  // Deleting first moves the field to the end; value must not view the entry being replaced.
  del(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return equalFold(f.first, name); });
}

}  // namespace tvn::http
