/*
 * Copies text byte by byte and replaces the five characters that matter in markup; other bytes,
 * those of multi-byte UTF-8 characters included, pass unchanged.
 */
#include "base/html.h"

namespace tvn::html {

void appendEscaped(std::string& out, std::string_view s, Quote quote) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quote == Quote::Named ? "&quot;" : "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace tvn::html
