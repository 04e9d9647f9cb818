/*
 * Brings the names of uploaded maps into one stored form and finds the map that belongs to a
 * script path. CleanMapName cuts a raw name down step by step and then rejects what is unfit.
 * MatchSourceMap compares path elements from the end and keeps the best score. Both work on their
 * arguments alone and share no state.
 */
#include "store/errors/map_names.h"

#include <vector>

#include "base/utf8.h"
#include "store/errors/codes.h"

namespace tvn {

namespace {

constexpr std::size_t kMaxNameBytes = 1000;

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Returns at least one element even for empty text, so back() on the result is valid.
std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t at = s.find('/');
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

std::string_view lastElement(std::string_view path) {
  std::size_t at = path.rfind('/');
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

}  // namespace

Result<std::string> CleanMapName(std::string_view in) {
  std::string s(utf8::trimSpace(in));
  if (std::size_t scheme = s.find("://"); scheme != std::string::npos) {
    std::size_t slash = s.find('/', scheme + 3);
    if (slash == std::string::npos) return Fail(errs::invalidMapName);
    s.erase(0, slash);
  }
  if (std::size_t cut = s.find_first_of("?#"); cut != std::string::npos) s.resize(cut);
  // The order matters: "js/app.js.map.gz" loses ".gz" first and then ".map", leaving "js/app.js".
  if (s.ends_with(".gz")) s.resize(s.size() - 3);
  if (s.ends_with(".map")) s.resize(s.size() - 4);
  if (s.empty() || s.size() > kMaxNameBytes ||
      s.find_first_of(std::string_view("\\\0\r\n", 4)) != std::string::npos ||
      s.find("..") != std::string::npos)
    return Fail(errs::invalidMapName);
  return s;
}

const SourceMap* MatchSourceMap(std::span<const SourceMap> maps, std::string_view file) {
  file = trimSlashes(file);
  if (file.empty()) return nullptr;
  const std::vector<std::string_view> path = splitSlash(file);
  const SourceMap* best = nullptr;
  int bestScore = -1;
  for (const SourceMap& m : maps) {
    std::string_view name = trimSlashes(m.name);
    if (name.empty()) name = ".";
    if (lastElement(name) != path.back()) continue;
    const std::vector<std::string_view> elems = splitSlash(name);
    std::size_t i = 0;
    while (i < elems.size() && i < path.size() &&
           elems[elems.size() - 1 - i] == path[path.size() - 1 - i])
      ++i;
    int score = static_cast<int>(i);
    // For "/static/js/app.js", the map "js/app.js" scores 2 + 1000, "app.js" 1 + 1000 and
    // "old/js/app.js" just 2.
    if (i == elems.size() || i == path.size()) score += 1000;
    if (score > bestScore) {
      best = &m;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace tvn
