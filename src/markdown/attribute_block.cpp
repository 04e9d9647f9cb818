/*
 * Turns a brace block at the end of a line, such as {#intro .wide data-x=1}, into an id, classes
 * and data- attributes, and writes such attributes back out as HTML. FindTrailingAttributes picks
 * the opening brace and hands the text from there to a BlockReader, whose position then shows
 * whether only blanks follow. Parsing is all or nothing: one malformed attribute rejects the
 * block. RenderAttributes is the separate output step and takes the id as its own argument, not
 * from the parsed attributes.
 */
#include "markdown/attribute_block.h"

#include <cctype>

#include "base/ascii.h"
#include "base/html.h"

namespace tvn::markdown {
namespace {

bool isAsciiPunct(char c) {
  const auto u = static_cast<unsigned char>(c);
  // The cast and the range test keep UTF-8 bytes out of std::ispunct, so they never count as
  // punctuation.
  return u < 0x80 && std::ispunct(u);
}
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

class BlockReader {
 public:
  explicit BlockReader(std::string_view s) : s_(s) {}

  // Parses "{ ... }" at the current position; leaves pos() after "}".
  std::optional<HeadingAttributes> block() {
    if (peek() != '{') return std::nullopt;
    ++pos_;
    HeadingAttributes out;
    for (;;) {
      skipBlanks();
      if (peek() == '}') {
        ++pos_;
        return out;
      }
      std::string name, value;
      // At the end of the text peek() gives '\0', which no attribute starts with, so an unclosed
      // block fails here instead of looping.
      if (!attribute(name, value)) return std::nullopt;
      if (name == "id") {
        out.id = value;
      } else if (name == "class") {
        // Classes add up while a later id replaces an earlier one: {#a .b .c #d} gives id "d" and
        // class "b c".
        if (!out.klass.empty() && !value.empty()) out.klass += ' ';
        out.klass += value;
      } else if (name.size() > 5 && name.starts_with("data-")) {
        out.data.emplace_back(std::move(name), std::move(value));
      }
      // Other attributes are read but never written: no handlers, no styles.
      skipBlanks();
      // The comma is optional, but a second one in a row starts no attribute and rejects the
      // block.
      if (peek() == ',') ++pos_;
    }
  }

  std::size_t pos() const { return pos_; }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void skipBlanks() {
    while (pos_ < s_.size() && ascii::isBlank(s_[pos_])) ++pos_;
  }

  bool attribute(std::string& name, std::string& value) {
    const char c = peek();
    if (c == '#' || c == '.') {
      ++pos_;
      const std::size_t start = pos_;
      while (pos_ < s_.size()) {
        const char d = s_[pos_];
        if (ascii::isBlank(d)) break;
        // A dot belongs to the name, so {#a.b} is the single id "a.b"; a class after an id needs a
        // blank before its dot.
        if (isAsciiPunct(d) && d != '_' && d != '-' && d != ':' && d != '.') break;
        ++pos_;
      }
      name = c == '#' ? "id" : "class";
      value = std::string(s_.substr(start, pos_ - start));
      return true;
    }
    if (!isAsciiAlpha(c) && c != '_' && c != ':') return false;
    const std::size_t start = pos_;
    while (pos_ < s_.size()) {
      const char d = s_[pos_];
      if (!isAsciiAlpha(d) && !isAsciiDigit(d) && d != '_' && d != ':' && d != '.' && d != '-')
        break;
      ++pos_;
    }
    name = std::string(s_.substr(start, pos_ - start));
    skipBlanks();
    if (peek() != '=') return false;
    ++pos_;
    skipBlanks();
    return attributeValue(value);
  }

  // A double-quoted string with backslash escapes, or a bare word (numbers, true).
  bool attributeValue(std::string& value) {
    if (peek() == '"') {
      ++pos_;
      while (pos_ < s_.size()) {
        char d = s_[pos_++];
        if (d == '"') return true;
        // The escaped character is taken literally: \" does not close the string, and \n yields
        // the letter n.
        if (d == '\\' && pos_ < s_.size()) d = s_[pos_++];
        value += d;
      }
      return false;
    }
    const std::size_t start = pos_;
    while (pos_ < s_.size()) {
      const char d = s_[pos_];
      if (!isAsciiAlpha(d) && !isAsciiDigit(d) && d != '_' && d != '.' && d != '-' && d != '+')
        break;
      ++pos_;
    }
    value = std::string(s_.substr(start, pos_ - start));
    return !value.empty();
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  html::appendEscaped(out, value, html::Quote::Named);
  out += '"';
}

}  // namespace

std::optional<TrailingAttributes> FindTrailingAttributes(std::string_view line) {
  std::optional<std::size_t> open;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      if (i + 1 < line.size() && line[i + 1] == '{') ++i;
      continue;
    }
    // The last unescaped brace wins: in "A {x} {#b}" open ends at 6.
    if (line[i] == '{') open = i;
  }
  if (!open) return std::nullopt;
  BlockReader reader(line.substr(*open));
  auto attrs = reader.block();
  if (!attrs) return std::nullopt;
  // pos() counts from the brace, hence the added offset: 6 + 4 = 10 in that example, the end of
  // the line.
  for (std::size_t i = *open + reader.pos(); i < line.size(); ++i) {
    if (!ascii::isBlank(line[i])) return std::nullopt;
  }
  return TrailingAttributes{*open, std::move(*attrs)};
}

std::string RenderAttributes(std::string_view id, const HeadingAttributes& attrs) {
  std::string out;
  if (!id.empty()) appendAttribute(out, "id", id);
  if (!attrs.klass.empty()) appendAttribute(out, "class", attrs.klass);
  for (const auto& [name, value] : attrs.data) appendAttribute(out, name, value);
  return out;
}

}  // namespace tvn::markdown
