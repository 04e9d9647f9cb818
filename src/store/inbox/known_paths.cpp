/*
 * Normalizes the address patterns of known issues and tests pages against them. NormalizePaths
 * brings patterns to the form PathMatches expects; PathMatches reduces the page in a similar way
 * and passes each pattern to globMatch, which compares line by line through globLine. No state is
 * kept between calls.
 */
#include "store/inbox/known_paths.h"

#include <algorithm>

#include "base/utf8.h"
#include "store/inbox/codes.h"

namespace tvn {

namespace {

constexpr std::size_t kPatternMax = 300;
constexpr std::size_t kPatternsMax = 20;

std::string normalizePattern(std::string p) {
  if (auto scheme = p.find("://"); scheme != std::string::npos && scheme > 0) {
    const std::string rest = p.substr(scheme + 3);
    const auto start = rest.find_first_of("/#");
    // The host is dropped, so a full address covers the same path on any host; with neither path
    // nor fragment it becomes "/".
    p = start == std::string::npos ? "/" : rest.substr(start);
  }
  const auto q = p.find('?');
  const auto h = p.find('#');
  // Cuts out the query but keeps the fragment: "/shop?x=1#top" becomes "/shop#top". A "?" behind
  // the "#" belongs to the fragment and stays.
  if (q != std::string::npos && (h == std::string::npos || q < h))
    p = p.substr(0, q) + (h == std::string::npos ? "" : p.substr(h));
  if (p.empty()) return "/";
  if (p.front() != '/' && p.front() != '*' && p.front() != '#') p.insert(0, "/");
  return p;
}

// One line of each: "*" matches anything here. The classic two-pointer walk:
// on a mismatch only the last "*" takes one more character.
bool globLine(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0;
  std::size_t star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // Retries behind the last "*" with one more character given to it. For "a*c" and "abcc" the
      // star first takes "b", the "c" then matches too early, and a second retry lets it take
      // "bc".
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

Result<std::vector<std::string>> NormalizePaths(const std::vector<std::string>& patterns) {
  std::vector<std::string> kept;
  for (const std::string& raw : patterns) {
    std::string_view trimmed = utf8::trimSpace(raw);
    if (trimmed.empty()) continue;
    std::string p = normalizePattern(std::string(trimmed));
    // Measured after normalizing, so a dropped host or query does not count. One bad pattern
    // refuses the whole list.
    if (utf8::length(p) > kPatternMax || p.find_first_of(" \t\r\n") != std::string::npos)
      return Fail(errs::ticketPublicPathsInvalid);
    if (std::find(kept.begin(), kept.end(), p) == kept.end()) kept.push_back(std::move(p));
  }
  // Blanks and duplicates are already gone: 25 inputs with 6 repeats leave 19 and pass.
  if (kept.size() > kPatternsMax) return Fail(errs::ticketPublicPathsInvalid);
  return kept;
}

bool globMatch(std::string_view pattern, std::string_view text) {
  // Lets "/shop/" match "/shop", the form PathMatches gives the page; a lone "/" is kept.
  if (pattern.find('#') == std::string_view::npos && pattern.size() > 1) {
    while (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
  }
  // A "*" never spans a line feed, so the k-th line feed of the text has to
  // meet the k-th one of the pattern: compare line by line.
  while (true) {
    const auto pn = pattern.find('\n');
    const auto tn = text.find('\n');
    if ((pn == std::string_view::npos) != (tn == std::string_view::npos)) return false;
    if (pn == std::string_view::npos) return globLine(pattern, text);
    if (!globLine(pattern.substr(0, pn), text.substr(0, tn))) return false;
    pattern.remove_prefix(pn + 1);
    text.remove_prefix(tn + 1);
  }
}

bool PathMatches(const std::vector<std::string>& patterns, std::string_view page) {
  if (patterns.empty()) return true;
  std::string_view fragment, path = page;
  if (auto h = page.find('#'); h != std::string_view::npos) {
    fragment = page.substr(h);
    path = page.substr(0, h);
  }
  if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  std::string base = path.empty() ? "/" : std::string(path);
  if (base.size() > 1) {
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  for (const std::string& p : patterns) {
    std::string text = base;
    // The fragment takes part only when the pattern names one, so "/shop" covers "/shop#top" as
    // well.
    if (p.find('#') != std::string::npos) text += fragment;
    if (globMatch(p, text)) return true;
    if (p.size() >= 2 && p.ends_with("/*") &&
        globMatch(std::string_view(p).substr(0, p.size() - 2), text))
      return true;
  }
  return false;
}

}  // namespace tvn
