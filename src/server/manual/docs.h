#pragma once
// The built-in manual: chapters per language in a file tree whose directories
// are "manual-<lang>", each file "NN-name.md" with its title on the first "# "
// line. A language without chapters falls back to English as a whole.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded.h"

namespace tvn::docs {

using Tree = std::span<const embedded::File>;

struct Chapter {
  std::string name;
  std::string title;
  std::string path;  // in the tree; never sent to clients
};

struct ChapterList {
  std::vector<Chapter> chapters;  // in file order, i.e. by number
  std::string lang;               // the language actually used
};

struct ChapterText {
  std::string text;
  std::string lang;
  bool found = false;
};

// The chapters of lang, else of "en"; no chapters and "en" when neither exists.
ChapterList Chapters(Tree tree, std::string_view lang);

// The chapter called name (exact) in the language Chapters picks; there is no
// fallback per chapter.
ChapterText Read(Tree tree, std::string_view lang, std::string_view name);

// The title of the chapter file at path: its first "# " line without an
// attribute block; the path itself when there is none or the file is missing.
std::string title(Tree tree, std::string_view path);

// The manual compiled into the program (docs/manual-*/*.md).
Tree builtIn();

}  // namespace tvn::docs
