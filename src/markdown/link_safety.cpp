/*
 * Decides by the prefix of the target alone; one that matches no listed prefix, such as a relative
 * path, is not dangerous.
 */
#include "markdown/link_safety.h"

#include "base/ascii.h"

namespace tvn::markdown {

bool DangerousURL(std::string_view url) {
  constexpr std::string_view kDataImage = "data:image/";
  // Must come before the scheme list, whose "data:" entry would also refuse the permitted image
  // types.
  if (ascii::startsWithFold(url, kDataImage)) {
    const std::string_view type = url.substr(kDataImage.size());
    for (std::string_view safe : {"png;", "gif;", "jpeg;", "webp;"}) {
      if (ascii::startsWithFold(type, safe)) return false;
    }
    return true;
  }
  for (std::string_view scheme : {"javascript:", "vbscript:", "file:", "data:"}) {
    if (ascii::startsWithFold(url, scheme)) return true;
  }
  return false;
}

}  // namespace tvn::markdown
