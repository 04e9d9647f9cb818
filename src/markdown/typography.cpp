#include "markdown/typography.h"

#include <array>
#include <vector>

namespace tvn::markdown {
namespace {

struct Replacement {
  std::string_view from;
  std::string_view entity;
};

// The converter writes the curly forms as characters; the same characters
// typed by the user read the same as entities. The index is the mark's offset.
constexpr std::array<Replacement, 11> kReplacements = {{
    {"\u2018", "&lsquo;"},
    {"\u2019", "&rsquo;"},
    {"\u201C", "&ldquo;"},
    {"\u201D", "&rdquo;"},
    {"\u2013", "&ndash;"},
    {"\u2014", "&mdash;"},
    {"\u2026", "&hellip;"},
    {"\u00AB", "&laquo;"},
    {"\u00BB", "&raquo;"},
    {"<<", "&laquo;"},
    {">>", "&raquo;"},
}};

// Marks are U+FDD0 + index: "\xEF\xB7" followed by 0x90 + index.
constexpr unsigned char kMarkLead0 = 0xEF, kMarkLead1 = 0xB7, kMarkBase = 0x90;
constexpr std::size_t kMarkCount = 16;  // U+FDD0..U+FDDF are all cleared from the source

bool isMarkAt(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == kMarkLead0 &&
         static_cast<unsigned char>(s[i + 1]) == kMarkLead1 &&
         static_cast<unsigned char>(s[i + 2]) >= kMarkBase &&
         static_cast<unsigned char>(s[i + 2]) < kMarkBase + kMarkCount;
}

void appendMark(std::string& out, std::size_t index) {
  out += static_cast<char>(kMarkLead0);
  out += static_cast<char>(kMarkLead1);
  out += static_cast<char>(kMarkBase + index);
}

bool mayStartReplacement(unsigned char c) { return c == 0xE2 || c == 0xC2 || c == '<' || c == '>'; }

const Replacement* replacementAt(std::string_view s, std::size_t i) {
  if (!mayStartReplacement(static_cast<unsigned char>(s[i]))) return nullptr;
  for (const Replacement& r : kReplacements) {
    if (s.substr(i, r.from.size()) == r.from) return &r;
  }
  return nullptr;
}

// A link whose text is its own address: rewriting the text would show an
// address other than the one it goes to.
bool isAutomaticLink(cmark_node* link) {
  cmark_node* child = cmark_node_first_child(link);
  if (!child || cmark_node_next(child) || cmark_node_get_type(child) != CMARK_NODE_TEXT)
    return false;
  const std::string_view text = cmark_node_get_literal(child);
  const char* rawUrl = cmark_node_get_url(link);
  const std::string_view url = rawUrl ? rawUrl : "";
  return url == text || (url.starts_with("http://") && url.substr(7) == text) ||
         (url.starts_with("mailto:") && url.substr(7) == text);
}

bool isText(cmark_node* n) { return n && cmark_node_get_type(n) == CMARK_NODE_TEXT; }

std::string_view literal(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? s : "";
}

// "<<Zitat>>": the parser reads "<Zitat>" as a tag, which is omitted; read
// after a "<" such a tag is the text of an angle quote. Each run of siblings is
// joined into its first text node in one go, so long runs stay linear.
void joinTagsAfterLessThan(cmark_node* parent) {
  cmark_node* child = cmark_node_first_child(parent);
  while (child) {
    cmark_node* next = cmark_node_next(child);
    if (!isText(child) || !next || cmark_node_get_type(next) != CMARK_NODE_HTML_INLINE ||
        !literal(child).ends_with('<')) {
      child = next;
      continue;
    }
    std::string joined(literal(child));
    cmark_node* cur = next;
    while (cur && cmark_node_get_type(cur) == CMARK_NODE_HTML_INLINE && joined.ends_with('<')) {
      joined += literal(cur);
      cmark_node* after = cmark_node_next(cur);
      cmark_node_free(cur);
      cur = after;
      if (isText(cur)) {
        joined += literal(cur);
        after = cmark_node_next(cur);
        cmark_node_free(cur);
        cur = after;
      }
    }
    cmark_node_set_literal(child, joined.c_str());
    child = cur;
  }
}

void markText(cmark_node* text) {
  const std::string_view s = literal(text);
  std::string out;
  bool changed = false;
  for (std::size_t i = 0; i < s.size();) {
    if (const Replacement* r = replacementAt(s, i)) {
      appendMark(out, static_cast<std::size_t>(r - kReplacements.data()));
      i += r->from.size();
      changed = true;
    } else {
      out += s[i++];
    }
  }
  if (changed) cmark_node_set_literal(text, out.c_str());
}

}  // namespace

void ClearTypographyMarks(std::string& src) {
  for (std::size_t i = src.find(static_cast<char>(kMarkLead0)); i != std::string::npos;
       i = src.find(static_cast<char>(kMarkLead0), i + 1)) {
    if (isMarkAt(src, i)) src.replace(i, 3, "\xEF\xBF\xBD");
  }
}

namespace {

// Text nodes to mark, and the parents of tags that follow a "<".
struct Candidates {
  std::vector<cmark_node*> texts;
  std::vector<cmark_node*> tagParents;
};

Candidates collect(cmark_node* root) {
  Candidates c;
  int skipDepth = 0;  // inside an image or an automatic link
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it);
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_IMAGE || (type == CMARK_NODE_LINK && isAutomaticLink(node))) {
      skipDepth += ev == CMARK_EVENT_ENTER ? 1 : -1;
    } else if (type == CMARK_NODE_TEXT && skipDepth == 0) {
      c.texts.push_back(node);
    } else if (type == CMARK_NODE_HTML_INLINE) {
      cmark_node* prev = cmark_node_previous(node);
      cmark_node* parent = cmark_node_parent(node);
      if (isText(prev) && literal(prev).ends_with('<') &&
          (c.tagParents.empty() || c.tagParents.back() != parent))
        c.tagParents.push_back(parent);
    }
  }
  cmark_iter_free(it);
  return c;
}

}  // namespace

void MarkTypography(cmark_node* root) {
  Candidates c = collect(root);
  if (!c.tagParents.empty()) {
    // Joining frees text nodes, so the texts are collected again afterwards.
    for (cmark_node* parent : c.tagParents) joinTagsAfterLessThan(parent);
    c = collect(root);
  }
  for (cmark_node* text : c.texts) markText(text);
}

std::string WriteTypographyEntities(std::string_view html) {
  std::string out;
  out.reserve(html.size() + html.size() / 16);
  std::size_t done = 0;
  for (std::size_t i = html.find(static_cast<char>(kMarkLead0)); i != std::string_view::npos;
       i = html.find(static_cast<char>(kMarkLead0), i + 1)) {
    if (!isMarkAt(html, i)) continue;
    out.append(html.substr(done, i - done));
    const std::size_t index = static_cast<unsigned char>(html[i + 2]) - kMarkBase;
    if (index < kReplacements.size()) out += kReplacements[index].entity;
    done = i + 3;
    i += 2;
  }
  out.append(html.substr(done));
  return out;
}

}  // namespace tvn::markdown
