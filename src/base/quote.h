#pragma once
// Quoting of offending values inside error messages: the text in double quotes,
// with backslash escapes for quotes, backslashes and anything not printable.
#include <string>
#include <string_view>

namespace tvn {

// "a\"b" for a"b; control characters as \n, \t, \x01; other unprintable code
// points as \u00a0 or \U000e0001; bytes that are not UTF-8 as \xff.
std::string quoteGo(std::string_view s);

}  // namespace tvn
