#pragma once
// UTF-8 helpers over utf8proc (Unicode 15): the one place where the system
// decides what a code point, a lower-case letter or white space is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvn::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i. Each byte that is not part of a
// valid sequence (also surrogates and overlongs) decodes as U+FFFD, one byte long.
char32_t next(std::string_view s, std::size_t& i);
void append(std::string& out, char32_t cp);

bool valid(std::string_view s);
// Invalid bytes replaced by U+FFFD, one per byte.
std::string repair(std::string_view s);
// Number of code points, an invalid byte counting as one.
std::size_t length(std::string_view s);
// The first n code points (bytes of the input, invalid bytes kept as they are).
std::string_view prefix(std::string_view s, std::size_t n);

// Simple Unicode lower-casing, one code point for one; invalid bytes become U+FFFD.
std::string lower(std::string_view s);
char32_t lower(char32_t cp);

// Unicode White_Space property.
bool isSpace(char32_t cp);
// Leading and trailing Unicode white space removed.
std::string_view trimSpace(std::string_view s);

// General category helpers.
bool isLetter(char32_t cp);
bool isDigit(char32_t cp);    // Nd
bool isNumber(char32_t cp);   // N*
bool isControl(char32_t cp);  // Cc
bool isMark(char32_t cp);     // M*
bool isPunct(char32_t cp);    // P*
bool isSymbol(char32_t cp);   // S*

}  // namespace tvn::utf8
