#include "markdown/link_safety.h"

#include <cctype>

namespace tvn::markdown {
namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool DangerousURL(std::string_view url) {
  constexpr std::string_view kDataImage = "data:image/";
  if (startsWithNoCase(url, kDataImage)) {
    const std::string_view type = url.substr(kDataImage.size());
    for (std::string_view safe : {"png;", "gif;", "jpeg;", "webp;"}) {
      if (startsWithNoCase(type, safe)) return false;
    }
    return true;
  }
  for (std::string_view scheme : {"javascript:", "vbscript:", "file:", "data:"}) {
    if (startsWithNoCase(url, scheme)) return true;
  }
  return false;
}

}  // namespace tvn::markdown
