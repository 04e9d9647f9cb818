#pragma once
// Typographic characters in text are written as named HTML entities: the
// converter's curly quotes, dashes and ellipsis, and the angle quotes for
// "<<" and ">>" that the converter does not make itself.
//
// Not every node may hold a node of our own (table cells refuse them), so the
// text nodes get marks instead: Unicode noncharacters, which the source never
// carries into the tree, replaced by the entities in the finished HTML.
#include <cmark-gfm.h>

#include <string>
#include <string_view>

namespace tvn::markdown {

// Replaces the noncharacters used as marks with U+FFFD.
void ClearTypographyMarks(std::string& src);

// Marks the typographic characters in the text under root. Code, image
// descriptions (written as plain alt text) and the text of automatic links
// stay as they are.
void MarkTypography(cmark_node* root);

// The rendered HTML with every mark written as its entity.
std::string WriteTypographyEntities(std::string_view html);

}  // namespace tvn::markdown
