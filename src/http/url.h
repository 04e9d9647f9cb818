#pragma once
// The parts of request-target handling the router relies on: splitting,
// percent-decoding and path cleaning.
#include <optional>
#include <string>
#include <string_view>

namespace tvn::http {

// Decodes %XX escapes; nullopt on a malformed escape. plusIsSpace for query text.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace = false);

// The cleaned form of an absolute path: "." and ".." resolved, doubled slashes
// collapsed, a trailing slash kept.
std::string cleanPath(std::string_view path);

struct Target {
  std::string rawPath;
  std::string path;
  std::string rawQuery;
};
// Splits an origin-form (or absolute-form) request target; nullopt when it is malformed.
std::optional<Target> parseTarget(std::string_view target);

}  // namespace tvn::http
