#pragma once
// The dashboard's content-security policy: a base computed once from its
// index.html, completed with the origins of every project.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded.h"

namespace tvn {

// The base policy: ten directives; script-src admits 'self' and, by hash, each
// attribute-less inline script of the tree's index.html.
std::string buildCSP(const std::optional<std::span<const embedded::File>>& tree);

// The complete policy: the base with the origins added to style-src, img-src
// and font-src, and a media-src directive before object-src.
std::string completeCSP(std::string_view base, const std::vector<std::string>& origins);

}  // namespace tvn
