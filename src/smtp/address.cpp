/*
 * Parses one typed mail address and, separately, cuts the domain out of a sender string.
 * parseAddress splits the text, gives the address to addrSpec and the part before the angle
 * bracket to displayName; a refusal by either ends the parse. Quoted local parts and address lists
 * are not accepted.
 */
#include "smtp/address.h"

#include <algorithm>

namespace tvn::smtp {
namespace {

// Takes an unsigned char because a plain char may be negative for UTF-8 bytes, which would then
// miss the first test.
bool atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 (RFC 6532)
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

bool dotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char prev = 0;
  for (char c : s) {
    if (c == '.') {
      // Two dots in a row would leave an empty word between them, so "a..b" fails here.
      if (prev == '.') return false;
    } else if (!atext(static_cast<unsigned char>(c))) {
      return false;
    }
    prev = c;
  }
  return true;
}

bool domainLiteral(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  for (char c : s.substr(1, s.size() - 2))
    if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\') return false;
  return true;
}

bool addrSpec(std::string_view s) {
  // With the last at sign as the split, "a@b@c" leaves "a@b" as local part, which dotAtom refuses
  // because "@" is not atext.
  const auto at = s.rfind('@');
  if (at == std::string_view::npos) return false;
  return dotAtom(s.substr(0, at)) && (dotAtom(s.substr(at + 1)) || domainLiteral(s.substr(at + 1)));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A display name: words of atext, spaces, dots, or one quoted string.
std::optional<std::string> displayName(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      char c = s[i];
      if (c == '\\') {
        // A backslash may not use up the closing quote: in "a\" the escape lands on the last
        // character, so the name has no end.
        if (++i + 1 >= s.size()) return std::nullopt;
        c = s[i];
      } else if (c == '"') {
        return std::nullopt;
      }
      out += c;
    }
    return out;
  }
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '.' && !atext(static_cast<unsigned char>(c)))
      return std::nullopt;
  return std::string(s);
}

}  // namespace

std::optional<Address> parseAddress(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 && c != '\t') return std::nullopt;
  if (std::find(text.begin(), text.end(), '\x7f') != text.end()) return std::nullopt;
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // The last character decides the form: without a closing ">" the whole text must be a bare
  // address.
  if (text.back() != '>') {
    if (!addrSpec(text)) return std::nullopt;
    return Address{"", std::string(text)};
  }
  const auto open = text.rfind('<');
  if (open == std::string_view::npos) return std::nullopt;
  // The 2 stands for both brackets: "A <b@c>" has 7 characters with "<" at 2, so 3 characters from
  // index 3 give "b@c".
  const std::string_view inner = text.substr(open + 1, text.size() - open - 2);
  if (!addrSpec(inner)) return std::nullopt;
  auto name = displayName(text.substr(0, open));
  if (!name) return std::nullopt;
  return Address{std::move(*name), std::string(inner)};
}

std::string senderDomain(std::string_view sender) {
  const auto at = sender.rfind('@');
  if (at == std::string_view::npos) return "talvenor";
  std::string_view d = sender.substr(at + 1);
  auto junk = [](char c) { return c == '<' || c == '>' || c == ' '; };
  while (!d.empty() && junk(d.front())) d.remove_prefix(1);
  while (!d.empty() && junk(d.back())) d.remove_suffix(1);
  return std::string(d);
}

}  // namespace tvn::smtp
