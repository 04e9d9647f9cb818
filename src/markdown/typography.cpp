#include "markdown/typography.h"

#include <string>
#include <string_view>
#include <vector>

namespace tvn::markdown {
namespace {

struct Replacement {
  std::string_view from;
  const char* entity;
};

// The converter writes the curly forms as characters; the same characters
// typed by the user read the same as entities.
constexpr Replacement kReplacements[] = {
    {"\u2018", "&lsquo;"}, {"\u2019", "&rsquo;"}, {"\u201C", "&ldquo;"},  {"\u201D", "&rdquo;"},
    {"\u2013", "&ndash;"}, {"\u2014", "&mdash;"}, {"\u2026", "&hellip;"}, {"\u00AB", "&laquo;"},
    {"\u00BB", "&raquo;"}, {"<<", "&laquo;"},     {">>", "&raquo;"},
};

const Replacement* replacementAt(std::string_view s, std::size_t i) {
  for (const Replacement& r : kReplacements) {
    if (s.substr(i, r.from.size()) == r.from) return &r;
  }
  return nullptr;
}

bool mayHoldReplacement(unsigned char c) { return c == 0xE2 || c == 0xC2 || c == '<' || c == '>'; }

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

cmark_node* textNode(std::string_view s) {
  cmark_node* n = cmark_node_new(CMARK_NODE_TEXT);
  cmark_node_set_literal(n, std::string(s).c_str());
  return n;
}

cmark_node* entityNode(const char* entity) {
  cmark_node* n = cmark_node_new(CMARK_NODE_CUSTOM_INLINE);
  cmark_node_set_on_enter(n, entity);
  cmark_node_set_on_exit(n, "");
  return n;
}

void rewrite(cmark_node* text) {
  const char* raw = cmark_node_get_literal(text);
  if (!raw) return;
  const std::string_view s = raw;
  bool any = false;
  for (std::size_t i = 0; i < s.size() && !any; ++i) {
    any = mayHoldReplacement(static_cast<unsigned char>(s[i])) && replacementAt(s, i);
  }
  if (!any) return;

  std::size_t plainStart = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Replacement* r =
        mayHoldReplacement(static_cast<unsigned char>(s[i])) ? replacementAt(s, i) : nullptr;
    if (!r) {
      ++i;
      continue;
    }
    if (i > plainStart)
      cmark_node_insert_before(text, textNode(s.substr(plainStart, i - plainStart)));
    cmark_node_insert_before(text, entityNode(r->entity));
    i += r->from.size();
    plainStart = i;
  }
  if (plainStart < s.size()) cmark_node_insert_before(text, textNode(s.substr(plainStart)));
  cmark_node_free(text);
}

}  // namespace

void WriteTypographyAsEntities(cmark_node* root) {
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
  for (cmark_node* text : texts) rewrite(text);
}

}  // namespace tvn::markdown
