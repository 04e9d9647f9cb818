#include "http/request.h"

#include "base/ascii.h"
#include "http/url.h"

namespace tvn::http {
namespace {

// Calls f(key, value) for each well-formed pair of the query, in order, until f
// returns true. Pairs holding ";" or a broken escape are skipped.
template <class F>
void eachQueryPair(std::string_view query, F f) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    auto key = percentDecode(pair.substr(0, eq), true);
    auto value = percentDecode(
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    if (f(*key, *value)) return;
  }
}

bool validCookieValueByte(char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

// The cookie value without its surrounding double quotes; nullopt when it holds
// bytes a cookie value may not.
std::optional<std::string_view> cookieValue(std::string_view v) {
  if (v.size() > 1 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  for (char c : v)
    if (!validCookieValueByte(c)) return std::nullopt;
  return v;
}

}  // namespace

std::string_view Request::pathValue(std::string_view name) const {
  for (const auto& [k, v] : pathValues)
    if (k == name) return v;
  return {};
}

std::string Request::query(std::string_view name) const {
  std::string found;
  eachQueryPair(rawQuery, [&](const std::string& k, std::string& v) {
    if (k != name) return false;
    found = std::move(v);
    return true;
  });
  return found;
}

bool Request::hasQuery(std::string_view name) const {
  bool found = false;
  eachQueryPair(rawQuery, [&](const std::string& k, const std::string&) {
    found = k == name;
    return found;
  });
  return found;
}

std::vector<std::string> Request::cookies(std::string_view name) const {
  std::vector<std::string> out;
  for (std::string_view line : headers.values("Cookie")) {
    while (!line.empty()) {
      std::size_t semi = line.find(';');
      std::string_view part = ascii::trimBlanks(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      if (part.empty()) continue;
      std::size_t eq = part.find('=');  // a part without "=" is a cookie with an empty value
      if (name.empty() || ascii::trimBlanks(part.substr(0, eq)) != name) continue;
      std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
      if (auto v = cookieValue(value)) out.emplace_back(*v);
    }
  }
  return out;
}

}  // namespace tvn::http
