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
// after a "<" such a tag is the text of an angle quote.
void tagsAfterLessThanToText(cmark_node* root) {
  std::vector<cmark_node*> tags;
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it);
    if (cmark_node_get_type(node) != CMARK_NODE_HTML_INLINE) continue;
    cmark_node* prev = cmark_node_previous(node);
    if (isText(prev) && literal(prev).ends_with('<')) tags.push_back(node);
  }
  cmark_iter_free(it);
  for (cmark_node* tag : tags) {
    cmark_node* prev = cmark_node_previous(tag);
    std::string merged(literal(prev));
    merged += literal(tag);
    cmark_node* next = cmark_node_next(tag);
    if (isText(next)) {
      merged += literal(next);
      cmark_node_free(next);
    }
    cmark_node_set_literal(prev, merged.c_str());
    cmark_node_free(tag);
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
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (isMarkAt(src, i)) src.replace(i, 3, "\xEF\xBF\xBD");
  }
}

void MarkTypography(cmark_node* root) {
  tagsAfterLessThanToText(root);
  std::vector<cmark_node*> texts;
  int skipDepth = 0;  // inside an image or an automatic link
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it);
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_IMAGE || (type == CMARK_NODE_LINK && isAutomaticLink(node))) {
      skipDepth += ev == CMARK_EVENT_ENTER ? 1 : -1;
    } else if (type == CMARK_NODE_TEXT && skipDepth == 0) {
      texts.push_back(node);
    }
  }
  cmark_iter_free(it);
  for (cmark_node* text : texts) markText(text);
}

std::string WriteTypographyEntities(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    if (isMarkAt(html, i)) {
      const std::size_t index = static_cast<unsigned char>(html[i + 2]) - kMarkBase;
      if (index < kReplacements.size()) out += kReplacements[index].entity;
      i += 3;
    } else {
      out += html[i++];
    }
  }
  return out;
}

}  // namespace tvn::markdown
