/*
 * Strips script addresses, error messages and request paths of what differs between occurrences of
 * one error, so that like errors give like text. The three public functions share no state: each
 * works on a string of its own and rewrites it with the compiled patterns. The two that take
 * addresses keep the parsed path and fall back on the raw text when parsing fails.
 */
#include "fingerprint/normalize.h"

#include <cstddef>

#include "base/url_ref.h"
#include "base/utf8.h"
#include "fingerprint/patterns.h"

namespace tvn::fingerprint {
namespace {

constexpr std::size_t kMaxMessage = 200;

// Digits alone ("123456") or letters alone ("abcdef") are names, not hashes.
bool looksLikeHash(std::string_view s) {
  bool digit = false, letter = false;
  for (char c : s) {
    digit = digit || (c >= '0' && c <= '9');
    letter = letter || (c >= 'A' && c <= 'z');
  }
  return digit && letter;
}

}  // namespace

std::string NormalizeFile(std::string_view file) {
  std::string text;
  auto u = store::parseURLRef(file);
  // An address that parses but has no path takes the fallback too, so the result is not left
  // empty.
  if (u && !u->path.empty())
    text = std::move(u->path);
  else
    text = std::string(file.substr(0, file.find_first_of("?#")));

  const std::size_t slash = text.rfind('/');
  const std::size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view base = std::string_view(text).substr(baseAt);

  re2::StringPiece m[3];  // the match, the separator, the extension
  if (!patterns::buildHash().Match(base, 0, base.size(), re2::RE2::UNANCHORED, m, 3)) return text;
  // In "index-a1B2c3D4.js" the separator is at 5, so hashAt is 6 and extAt 14; the eight
  // characters between them become "[hash]".
  const std::size_t hashAt = static_cast<std::size_t>(m[1].data() - base.data()) + 1;
  const std::size_t extAt = static_cast<std::size_t>(m[2].data() - base.data());
  if (!looksLikeHash(base.substr(hashAt, extAt - hashAt))) return text;
  return text.substr(0, baseAt + hashAt) + "[hash]" + std::string(base.substr(extAt));
}

std::string NormalizeMessage(std::string_view message) {
  std::string_view trimmed = utf8::trimSpace(message);
  if (trimmed.starts_with("Uncaught ")) trimmed.remove_prefix(9);
  std::string s(trimmed);
  // Addresses and UUIDs go first, while still whole: the hex and number patterns would replace
  // pieces of them, and they would no longer match.
  re2::RE2::GlobalReplace(&s, patterns::messageURL(), "<url>");
  re2::RE2::GlobalReplace(&s, patterns::messageUUID(), "<uuid>");
  re2::RE2::GlobalReplace(&s, patterns::messageHex(), "<hex>");
  re2::RE2::GlobalReplace(&s, patterns::messageNumber(), "<n>");
  re2::RE2::GlobalReplace(&s, patterns::whiteRun(), " ");
  // Cut last, so the limit counts the placeholders and not the longer text they replaced.
  if (utf8::length(s) > kMaxMessage) s = std::string(utf8::prefix(s, kMaxMessage));
  return s;
}

std::string NormalizePath(std::string_view address) {
  std::string path;
  if (auto u = store::parseURLRef(address))
    path = std::move(u->path);
  else
    path = std::string(address);

  std::string out;
  out.reserve(path.size());
  std::string_view rest = path;
  // "/users/42/" is read as "", "users", "42" and "", giving "/users/<id>/"; an empty segment is
  // no id, so leading, doubled and trailing slashes survive.
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (re2::RE2::FullMatch(segment, patterns::idSegment()))
      out += "<id>";
    else
      out += segment;
    if (slash == std::string_view::npos) break;
    out += '/';
    rest.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace tvn::fingerprint
