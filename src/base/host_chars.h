#pragma once
// The ASCII characters a host may hold as they are, as one table with two
// rules over it. Both take letters, digits, RFC 3986's unreserved characters
// and sub-delimiters, and the ":" "[" "]" of ports and IPv6 literals.
#include <array>
#include <cstdint>

namespace tvn::hostchar {

namespace detail {

enum : std::uint8_t {
  kBoth = 1,        // every host
  kLinkOnly = 2,    // < > " that hosts of real-world links carry
  kHeaderOnly = 4,  // % in a Host header, which is never percent-decoded
};

constexpr std::array<std::uint8_t, 128> kTable = [] {
  std::array<std::uint8_t, 128> t{};
  for (char c = 'a'; c <= 'z'; ++c) t[c] = kBoth;
  for (char c = 'A'; c <= 'Z'; ++c) t[c] = kBoth;
  for (char c = '0'; c <= '9'; ++c) t[c] = kBoth;
  for (char c :
       {'-', '.', '_', '~', '!', '$', '&', '\'', '(', ')', '*', '+', ',', ';', '=', ':', '[', ']'})
    t[static_cast<unsigned char>(c)] = kBoth;
  for (char c : {'<', '>', '"'}) t[static_cast<unsigned char>(c)] = kLinkOnly;
  t['%'] = kHeaderOnly;
  return t;
}();

constexpr bool in(unsigned char c, std::uint8_t classes) {
  return c < 0x80 && (kTable[c] & classes) != 0;
}

}  // namespace detail

// An ASCII character the host of a URL reference may hold unescaped; its
// percent-escapes are decoded and checked apart.
constexpr bool inLink(char c) {
  return detail::in(static_cast<unsigned char>(c), detail::kBoth | detail::kLinkOnly);
}

// A byte a request's Host header may hold; nothing outside ASCII.
constexpr bool inHeader(char c) {
  return detail::in(static_cast<unsigned char>(c), detail::kBoth | detail::kHeaderOnly);
}

}  // namespace tvn::hostchar
