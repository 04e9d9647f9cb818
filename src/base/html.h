#pragma once
// Escaping text for HTML element content and quoted attribute values.
#include <string>
#include <string_view>

namespace tvn::html {

// How a double quote is written: "&#34;" as the server's own pages and
// redirect bodies have it, or "&quot;" as the Markdown renderer writes it.
enum class Quote { Numeric, Named };

// Appends s to out with & < > " ' escaped.
void appendEscaped(std::string& out, std::string_view s, Quote quote = Quote::Numeric);

inline std::string escape(std::string_view s, Quote quote = Quote::Numeric) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, quote);
  return out;
}

}  // namespace tvn::html
