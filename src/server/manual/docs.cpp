/*
 * Finds manual chapters in an embedded file tree and returns their names, titles and raw text.
 * Read looks a name up in the list Chapters builds, so both settle on the same language. That list
 * comes from listDir, which takes the name from the file name and the title from the file's
 * content. Nothing is cached: each call scans the tree again.
 */
#include "server/manual/docs.h"

#include <algorithm>
#include <optional>

namespace tvn::docs {
namespace {

// The view refers to the tree's own data, so it is valid only as long as that data.
std::optional<std::string_view> fileData(Tree tree, std::string_view path) {
  for (const embedded::File& f : tree)
    if (f.path == path) return f.data;
  return std::nullopt;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// "10-first-steps.md" gives "first-steps": only the part up to the first dash goes. A name without
// a dash stays whole. The caller must have checked the ".md" ending, or the subtraction could wrap
// around.
std::string chapterName(std::string_view file) {
  std::string_view name = file.substr(0, file.size() - 3);  // without ".md"
  if (name.find('-', 1) != std::string_view::npos) name.remove_prefix(name.find('-') + 1);
  return std::string(name);
}

// The chapters of one directory; empty when it has no entries at all.
std::optional<std::vector<Chapter>> listDir(Tree tree, std::string_view lang) {
  const std::string dir = "manual-" + std::string(lang) + "/";
  // Set by any file below the directory, even one that is not a chapter. Such a language yields an
  // empty list rather than nullopt, and Chapters then does not fall back to English.
  bool any = false;
  std::vector<Chapter> out;
  for (const embedded::File& f : tree) {
    if (!f.path.starts_with(dir)) continue;
    any = true;
    std::string_view file = f.path.substr(dir.size());
    if (file.find('/') != std::string_view::npos) continue;  // inside a subdirectory
    if (!file.ends_with(".md")) continue;
    out.push_back(Chapter{chapterName(file), title(tree, f.path), std::string(f.path)});
  }
  if (!any) return std::nullopt;
  // Paths compare as text, so "10-x.md" sorts before "2-x.md"; the numbers need the same width to
  // give the intended order.
  std::sort(out.begin(), out.end(),
            [](const Chapter& a, const Chapter& b) { return a.path < b.path; });
  return out;
}

}  // namespace

std::string title(Tree tree, std::string_view path) {
  auto data = fileData(tree, path);
  if (!data) return std::string(path);
  std::string_view rest = *data;
  for (;;) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.starts_with("# ")) {
      std::string_view t = trim(line.substr(2));
      // "# Setup {#start}" gives "Setup".
      if (std::size_t cut = t.find(" {#", 1); cut != std::string_view::npos) t = t.substr(0, cut);
      return std::string(t);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::string(path);
}

// The tag is used exactly as given, with no cut to the main language: "de-AT" looks only for
// "manual-de-AT/" before English is tried.
ChapterList Chapters(Tree tree, std::string_view lang) {
  for (std::string_view l : {lang, std::string_view("en")})
    if (auto list = listDir(tree, l)) return ChapterList{std::move(*list), std::string(l)};
  return ChapterList{{}, "en"};
}

ChapterText Read(Tree tree, std::string_view lang, std::string_view name) {
  ChapterList list = Chapters(tree, lang);
  for (const Chapter& c : list.chapters) {
    if (c.name != name) continue;
    auto data = fileData(tree, c.path);
    if (!data) return ChapterText{{}, list.lang, false};
    return ChapterText{std::string(*data), list.lang, true};
  }
  return ChapterText{{}, list.lang, false};
}

Tree builtIn() { return embedded::tvn_manual_fs; }

}  // namespace tvn::docs
