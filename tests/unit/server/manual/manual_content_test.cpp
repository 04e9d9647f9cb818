// The built-in manual itself: every language directory that exists holds the
// twelve chapters with their titles and the fixed section anchors, renders,
// and every link between chapters and sections points at something.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "markdown/markdown.h"
#include "server/manual/docs.h"

namespace tvn::docs {
namespace {

// One chapter as it must appear in each language: its name and the anchors of its second-level
// sections, in the order of the text.
struct Expected {
  const char* name;
  std::vector<std::string> anchors;
};

// The order matters: index i here is paired with the i-th listed chapter and the i-th title in
// kTitles, so a new chapter has to go into the same place in all of them.
const std::vector<Expected> kChapters = {
    {"introduction", {"principles", "status", "navigation"}},
    {"installation", {"start", "setup", "proxy", "mail", "public-endpoints", "backup"}},
    {"accounts", {"accounts", "sign-in", "tokens"}},
    {"projects",
     {"editing", "origins", "button", "key", "embed", "features", "identify", "history", "later"}},
    {"widget",
     {"using", "screenshot", "annotate", "panel", "mine", "tasks", "known", "errors", "api",
      "privacy", "request-ids", "replay", "early", "inbox", "troubleshooting", "testpage"}},
    {"inbox", {"filters", "status", "detail", "reply", "timeline", "notes", "deletions"}},
    {"tickets", {"ticket", "board", "from-report", "report-status", "known-issues"}},
    {"tasks", {"editing", "widget", "progress"}},
    {"errors", {"setup", "widget", "groups", "sourcemaps", "detail"}},
    {"releases", {"list", "detail", "compare", "filter"}},
    {"api", {"auth", "errors", "endpoints", "projects", "reports", "inbox", "tickets", "public"}},
    {"mcp", {"setup", "tools", "rights", "privacy", "examples"}},
};

// Titles in chapter order.
const std::map<std::string, std::vector<std::string>> kTitles = {
    {"en",
     {"Introduction", "Installation and operation", "Accounts and sign-in", "Projects",
      "Widget and reports", "Inbox", "Tickets and Kanban", "Test tasks", "Errors", "Releases",
      "API basics", "MCP for AI assistants"}},
    {"de",
     {"Einführung", "Installation und Betrieb", "Konten und Anmeldung", "Projekte",
      "Widget und Meldungen", "Eingang", "Tickets und Kanban", "Testaufträge", "Fehler", "Releases",
      "API-Grundlagen", "MCP für KI-Assistenten"}},
    {"fr",
     {"Introduction", "Installation et exploitation", "Comptes et connexion", "Projets",
      "Widget et signalements", "Boîte de réception", "Tickets et Kanban", "Missions de test",
      "Erreurs", "Versions", "Bases de l’API", "MCP pour assistants IA"}},
    {"it",
     {"Introduzione", "Installazione e gestione", "Account e accesso", "Progetti",
      "Widget e segnalazioni", "Posta in arrivo", "Ticket e Kanban", "Incarichi di test", "Errori",
      "Rilasci", "Basi dell’API", "MCP per assistenti IA"}},
    {"es",
     {"Introducción", "Instalación y operación", "Cuentas e inicio de sesión", "Proyectos",
      "Widget y reportes", "Bandeja de entrada", "Tickets y Kanban", "Tareas de prueba", "Errores",
      "Versiones", "Fundamentos de la API", "MCP para asistentes de IA"}},
};

// Takes the languages from the paths, so a new manual directory is tested without being named
// here. The set folds a directory's many files into one entry.
std::set<std::string> languages() {
  std::set<std::string> out;
  for (const embedded::File& f : builtIn()) {
    std::string_view p = f.path;
    if (!p.starts_with("manual-") || p.find('/') == std::string_view::npos) continue;
    // 7 is the length of "manual-". In "manual-en/01-intro.md" the slash is at index 9, so 9 - 7 =
    // 2 characters give "en".
    out.emplace(p.substr(7, p.find('/') - 7));
  }
  return out;
}

// Lines outside fenced code blocks.
std::vector<std::string> proseLines(std::string_view text) {
  std::vector<std::string> out;
  bool fenced = false;
  std::size_t pos = 0;
  // With <= the empty rest after a final newline comes through as one last empty line: for "a\n"
  // the second round starts at pos 2, which equals the size. The break below then ends the loop.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    // A fence has to start in the first column, and both markers flip the same flag. Fence lines
    // are not returned either. Skipping the code keeps a # comment in a shell sample from being
    // taken for a heading.
    if (line.starts_with("```") || line.starts_with("~~~"))
      fenced = !fenced;
    else if (!fenced)
      out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Relies on id directly following the tag name in the rendered HTML. FindAndConsume moves the view
// past each match, which is what ends the loop.
std::set<std::string> idsOf(const std::string& html) {
  static const RE2 id(R"re(<h[1-6] id="([^"]+)")re");
  std::set<std::string> out;
  re2::StringPiece in(html);
  std::string v;
  while (RE2::FindAndConsume(&in, id, &v)) out.insert(v);
  return out;
}

TEST(ManualContent, EveryLanguageHasTheChaptersTitlesAndAnchors) {
  const std::set<std::string> langs = languages();
  // Without this check an empty set of languages would pass, since the loop would not run at all.
  ASSERT_TRUE(langs.contains("en"));
  // Demands one space between the section's text and its block: "## Start {#start}" captures
  // start.
  static const RE2 section(R"re(## .*\S \{#([a-z0-9-]+)\}\s*)re");
  for (const std::string& lang : langs) {
    SCOPED_TRACE("manual-" + lang);
    ChapterList list = Chapters(builtIn(), lang);
    ASSERT_EQ(list.lang, lang);
    // Asserted and not just expected, because the loop below indexes list.chapters up to the size
    // of kChapters.
    ASSERT_EQ(list.chapters.size(), kChapters.size());
    ASSERT_TRUE(kTitles.contains(lang)) << "a language the dashboard does not have";
    for (std::size_t i = 0; i < kChapters.size(); ++i) {
      const Expected& want = kChapters[i];
      const Chapter& got = list.chapters[i];
      SCOPED_TRACE(got.path);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.title, kTitles.at(lang)[i]);

      ChapterText text = Read(builtIn(), lang, want.name);
      ASSERT_TRUE(text.found);
      EXPECT_TRUE(text.text.starts_with("# " + got.title + "\n")) << "title on the first line";
      std::vector<std::string> anchors;
      for (const std::string& line : proseLines(text.text)) {
        // Deeper headings such as "### " do not have this prefix, so they need no anchor.
        if (!line.starts_with("## ")) continue;
        std::string a;
        EXPECT_TRUE(RE2::FullMatch(line, section, &a)) << "section without anchor: " << line;
        // A section without an anchor adds an empty string, so the comparison below fails as well.
        anchors.push_back(a);
      }
      EXPECT_EQ(anchors, want.anchors);

      auto html = markdown::Doc(text.text);
      ASSERT_TRUE(html) << html.error().text();
      // The anchors in the text must survive rendering as heading ids. Further ids in the HTML do
      // no harm here.
      std::set<std::string> ids = idsOf(*html);
      for (const std::string& a : want.anchors)
        EXPECT_TRUE(ids.contains(a)) << "no heading id " << a;
    }
  }
}

TEST(ManualContent, LinksBetweenChaptersAndSectionsResolve) {
  static const RE2 link(R"re(\]\(([^)\s]*)\))re");
  // Both halves are optional: "02-setup.md#start" gives file and section, "#start" a section of
  // the same file. The empty string matches too, hence the separate test for it below.
  static const RE2 chapterLink(R"re((\d\d-[a-z0-9-]+\.md)?(?:#(.+))?)re");
  for (const std::string& lang : languages()) {
    // Heading ids per chapter file of this language.
    std::map<std::string, std::set<std::string>> idsByFile;
    // The chapters are all rendered before the first link is followed, as a link may point to a
    // later one.
    std::map<std::string, std::string> textByFile;
    for (const Chapter& c : Chapters(builtIn(), lang).chapters) {
      // Links name the bare file, so the directory is cut off to get a matching key.
      std::string file = c.path.substr(c.path.rfind('/') + 1);
      ChapterText t = Read(builtIn(), lang, c.name);
      auto html = markdown::Doc(t.text);
      ASSERT_TRUE(html);
      idsByFile[file] = idsOf(*html);
      textByFile[file] = t.text;
    }
    for (const auto& [file, text] : textByFile) {
      for (const std::string& line : proseLines(text)) {
        re2::StringPiece in(line);
        std::string target;
        while (RE2::FindAndConsume(&in, link, &target)) {
          SCOPED_TRACE("manual-" + lang + "/" + file + ": (" + target + ")");
          // Web addresses are not followed; any other target has to be a chapter or section of
          // this language's manual.
          if (target.starts_with("https://") || target.starts_with("http://")) continue;
          std::string other, anchor;
          ASSERT_TRUE(RE2::FullMatch(target, chapterLink, &other, &anchor) && !target.empty())
              << "neither a chapter nor a section";
          const std::string into = other.empty() ? file : other;
          ASSERT_TRUE(idsByFile.contains(into)) << "no such chapter";
          if (!anchor.empty()) {
            EXPECT_TRUE(idsByFile[into].contains(anchor)) << "no such section";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tvn::docs
