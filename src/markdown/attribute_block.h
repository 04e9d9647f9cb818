#pragma once
// Attribute blocks such as {#install .note data-step="2"} at the end of a
// heading line of the manual.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvn::markdown {

struct HeadingAttributes {
  std::string id;                                         // empty: none given
  std::string klass;                                      // classes joined with " "
  std::vector<std::pair<std::string, std::string>> data;  // data-* only, in written order
};

struct TrailingAttributes {
  std::size_t start = 0;  // offset of "{" in the line
  HeadingAttributes attrs;
};

// The attribute block that ends the line (only blanks after it), if any. The
// last unescaped "{" must open a well-formed block.
std::optional<TrailingAttributes> FindTrailingAttributes(std::string_view line);

// ` id="…" class="…" data-x="…"` with escaped values, for an opening tag.
std::string RenderAttributes(std::string_view id, const HeadingAttributes& attrs);

}  // namespace tvn::markdown
