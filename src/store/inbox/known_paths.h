#pragma once
// Address patterns of known issues: their normal form and the test whether a
// page is covered.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tvn {

// Each pattern trimmed, reduced to path, "*" and fragment, kept once in
// order; ticket.publicPathsInvalid for a long pattern, one with white space
// inside, or more than 20.
[[nodiscard]] Result<std::vector<std::string>> NormalizePaths(
    const std::vector<std::string>& patterns);
// Whether the page (path, query and fragment as the widget sends it) is
// covered; no patterns cover every page.
bool PathMatches(const std::vector<std::string>& patterns, std::string_view page);
// Whether the whole text matches; "*" stands for any run of characters
// without a line feed. Time grows with the product of the two lengths at
// worst, never exponentially.
bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace tvn
