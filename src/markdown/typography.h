#pragma once
// Typographic characters in text are written as named HTML entities: the
// converter's curly quotes, dashes and ellipsis, and the angle quotes for
// "<<" and ">>" that the converter does not make itself.
#include <cmark-gfm.h>

namespace tvn::markdown {

// Rewrites the text nodes under root. Code, image descriptions (written as
// plain alt text) and the text of automatic links stay as they are.
void WriteTypographyAsEntities(cmark_node* root);

}  // namespace tvn::markdown
