#pragma once
// The two Markdown renderers. `User` renders text that users write (ticket and
// task descriptions); `Doc` renders the built-in manual and gives every heading
// an id. Both omit raw HTML and empty dangerous link targets.
#include <string>
#include <string_view>

#include "base/result.h"

namespace tvn::markdown {

[[nodiscard]] Result<std::string> User(std::string_view text);

// Only for the manual's own chapters: reads attribute blocks on headings.
[[nodiscard]] Result<std::string> Doc(std::string_view text);

}  // namespace tvn::markdown
