#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "markdown/attribute_block.h"
#include "markdown/heading_ids.h"
#include "markdown/heading_source.h"
#include "markdown/link_safety.h"
#include "markdown/markdown.h"
#include "markdown/typography.h"

namespace tvn::markdown {
namespace {

// Never CMARK_OPT_UNSAFE: raw HTML becomes "<!-- raw HTML omitted -->".
constexpr int kParseOptions = CMARK_OPT_SMART;
// Doc finds heading lines by their source positions.
constexpr int kDocParseOptions = kParseOptions | CMARK_OPT_SOURCEPOS;
constexpr int kRenderOptions = CMARK_OPT_DEFAULT;

char kLinkBeforeAutolinks;  // address used as a mark in a link node's user data

// Runs before the autolink extension's post-processing and marks every link
// that exists by then, so the links it adds afterwards can be told apart.
cmark_node* markExistingLinks(cmark_syntax_extension*, cmark_parser*, cmark_node* root) {
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_LINK)
      cmark_node_set_user_data(node, &kLinkBeforeAutolinks);
  }
  cmark_iter_free(it);
  return root;
}

struct Extensions {
  cmark_syntax_extension* linkMarker;
  std::vector<cmark_syntax_extension*> gfm;
};

// Made once; the parsers of all requests share them read-only.
const Extensions& extensions() {
  static const Extensions ext = [] {
    cmark_gfm_core_extensions_ensure_registered();
    Extensions e;
    e.linkMarker = cmark_syntax_extension_new("tvn-link-marker");
    cmark_syntax_extension_set_postprocess_func(e.linkMarker, markExistingLinks);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
      e.gfm.push_back(cmark_find_syntax_extension(name));
    return e;
  }();
  return ext;
}

struct DocumentDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using Document = std::unique_ptr<cmark_node, DocumentDeleter>;

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};

// Invalid UTF-8, NUL and the typography marks become U+FFFD before parsing, so source positions
// refer to exactly the text the parser saw.
std::string prepareSource(std::string_view text) {
  std::string src = utf8::repair(text);
  ClearTypographyMarks(src);
  if (src.find('\0') == std::string::npos) return src;
  std::string out;
  out.reserve(src.size() + 16);
  for (char c : src) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

Result<Document> parse(std::string_view src, int options) {
  const Extensions& ext = extensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
  if (!parser) return Fail(apierr::Internal("markdown: parser could not be made"));
  // The marker goes first: extensions post-process in the order they were attached.
  if (!cmark_parser_attach_syntax_extension(parser.get(), ext.linkMarker))
    return Fail(apierr::Internal("markdown: extension could not be attached"));
  for (cmark_syntax_extension* e : ext.gfm) {
    if (!e || !cmark_parser_attach_syntax_extension(parser.get(), e))
      return Fail(apierr::Internal("markdown: GFM extension missing"));
  }
  cmark_parser_feed(parser.get(), src.data(), src.size());
  Document doc(cmark_parser_finish(parser.get()));
  if (!doc) return Fail(apierr::Internal("markdown: parse failed"));
  return doc;
}

std::vector<cmark_node*> nodesOfType(cmark_node* root, cmark_node_type type) {
  std::vector<cmark_node*> out;
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == type) out.push_back(node);
  }
  cmark_iter_free(it);
  return out;
}

void unwrap(cmark_node* node) {
  while (cmark_node* child = cmark_node_first_child(node)) cmark_node_insert_before(node, child);
  cmark_node_free(node);
}

std::string_view urlOf(cmark_node* node) {
  const char* url = cmark_node_get_url(node);
  return url ? url : "";
}

// Bare web addresses are linked; bare e-mail addresses (which the autolink
// extension links after parsing) stay text. Dangerous targets are emptied.
void checkLinks(cmark_node* root) {
  std::vector<cmark_node*> targets;
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it);
    const cmark_node_type type = cmark_node_get_type(node);
    if (ev == CMARK_EVENT_ENTER && (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE))
      targets.push_back(node);
  }
  cmark_iter_free(it);
  for (cmark_node* node : targets) {
    const std::string_view url = urlOf(node);
    if (cmark_node_get_type(node) == CMARK_NODE_LINK &&
        cmark_node_get_user_data(node) != &kLinkBeforeAutolinks &&
        (ascii::startsWithFold(url, "mailto:") || ascii::startsWithFold(url, "xmpp:"))) {
      unwrap(node);
    } else if (DangerousURL(url)) {
      cmark_node_set_url(node, "");
    }
  }
}

bool isHeadingTag(std::string_view tag) {
  return tag.size() == 4 && tag[0] == '<' && tag[1] == 'h' && tag[2] >= '1' && tag[2] <= '6' &&
         tag[3] == '>';
}

// One pass over the renderer's tags. Void elements come as XHTML ("<hr />")
// and pages get HTML; headings get their attributes in document order. Every
// "<" in the output opens a tag: text and attribute values are escaped.
std::string finishTags(std::string_view html, const std::vector<std::string>& headingAttributes) {
  std::string out;
  out.reserve(html.size());
  std::size_t nextHeading = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    const std::size_t gt = html.find('>', lt);
    if (gt == std::string_view::npos) break;
    if (gt >= lt + 2 && html[gt - 1] == '/' && html[gt - 2] == ' ') {
      out.append(html.substr(i, gt - 2 - i));
      out += '>';
    } else if (nextHeading < headingAttributes.size() &&
               isHeadingTag(html.substr(lt, gt + 1 - lt))) {
      out.append(html.substr(i, gt - i));
      out += headingAttributes[nextHeading++];
      out += '>';
    } else {
      out.append(html.substr(i, gt + 1 - i));
    }
    i = gt + 1;
  }
  out.append(html.substr(i));
  return out;
}

Result<std::string> render(cmark_node* doc,
                           const std::vector<std::string>& headingAttributes = {}) {
  MarkTypography(doc);
  cmark_llist* list = nullptr;
  cmark_mem* mem = cmark_get_default_mem_allocator();
  for (cmark_syntax_extension* e : extensions().gfm) list = cmark_llist_append(mem, list, e);
  char* html = cmark_render_html(doc, kRenderOptions, list);
  cmark_llist_free(mem, list);
  if (!html) return Fail(apierr::Internal("markdown: render failed"));
  std::string out = WriteTypographyEntities(finishTags(html, headingAttributes));
  mem->free(html);
  return out;
}

Result<Document> parseChecked(std::string_view src, int options) {
  Document doc = TRY(parse(src, options));
  checkLinks(doc.get());
  return doc;
}

struct LocatedHeading {
  cmark_node* node;
  std::optional<HeadingLine> line;
};

std::vector<LocatedHeading> locateHeadings(cmark_node* doc,
                                           const std::vector<std::string_view>& lines) {
  std::vector<LocatedHeading> out;
  for (cmark_node* h : nodesOfType(doc, CMARK_NODE_HEADING)) {
    out.push_back(
        {h, LocateHeading(lines, cmark_node_get_start_line(h), cmark_node_get_start_column(h))});
  }
  return out;
}

}  // namespace

Result<std::string> User(std::string_view text) {
  const std::string src = prepareSource(text);
  Document doc = TRY(parseChecked(src, kParseOptions));
  return render(doc.get());
}

Result<std::string> Doc(std::string_view text) {
  std::string src = prepareSource(text);
  Document doc = TRY(parseChecked(src, kDocParseOptions));

  // Attribute blocks are cut from the heading lines and the text parsed again,
  // so they neither show in the heading nor take part in its inline markup.
  std::map<std::size_t, HeadingAttributes> attributesByLine;
  {
    const std::vector<std::string_view> lines = SplitLines(src);
    std::vector<std::pair<std::size_t, std::size_t>> cuts;  // [from, to) in src
    for (const LocatedHeading& h : locateHeadings(doc.get(), lines)) {
      if (!h.line) continue;
      const std::string_view line = lines[h.line->line];
      const std::string_view content = line.substr(h.line->begin, h.line->end - h.line->begin);
      auto found = FindTrailingAttributes(content);
      if (!found) continue;
      const std::size_t lineStart = static_cast<std::size_t>(line.data() - src.data());
      cuts.emplace_back(lineStart + h.line->begin + found->start, lineStart + line.size());
      attributesByLine[h.line->line] = std::move(found->attrs);
    }
    if (!cuts.empty()) {
      std::string cutSrc;
      std::size_t pos = 0;
      for (const auto& [from, to] : cuts) {
        cutSrc.append(src, pos, from - pos);
        pos = to;
      }
      cutSrc.append(src, pos);
      src = std::move(cutSrc);
      doc = TRY(parseChecked(src, kDocParseOptions));
    }
  }

  const std::vector<std::string_view> lines = SplitLines(src);
  HeadingIDs ids;
  const HeadingAttributes none;
  std::vector<std::string> headingAttributes;
  for (const LocatedHeading& h : locateHeadings(doc.get(), lines)) {
    const HeadingAttributes* attrs = &none;
    std::string_view headingText;
    if (h.line) {
      headingText = HeadingText(lines, *h.line);
      if (auto it = attributesByLine.find(h.line->line); it != attributesByLine.end())
        attrs = &it->second;
    }
    std::string id = attrs->id;
    if (id.empty()) {
      id = ids.Generate(headingText);
    } else {
      ids.Put(id);
    }
    headingAttributes.push_back(RenderAttributes(id, *attrs));
  }
  return render(doc.get(), headingAttributes);
}

}  // namespace tvn::markdown
