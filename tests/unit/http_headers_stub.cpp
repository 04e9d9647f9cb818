// Test-only stand-in for http::Headers until the real implementation is on
// main; remove once src/http/headers.cpp arrives.
#include "http/headers.h"

namespace tvn::http {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, 'A' (65) to 'a' (97), whatever the locale; other bytes must match
    // exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// First match wins. The view points into the stored field, so it must not outlive a change to it.
// A missing field and an empty value look alike here; has() tells them apart.
std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (equalFold(k, name)) return v;
  }
  return {};
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_) {
    if (equalFold(k, name)) out.push_back(v);
  }
  return out;
}

bool Headers::has(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (equalFold(k, name)) return true;
  }
  return false;
}

// Removes every field of that name first, so one remains, now at the end of the list.
void Headers::set(std::string_view name, std::string_view value) {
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
