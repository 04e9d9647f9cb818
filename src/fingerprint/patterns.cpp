#include "fingerprint/patterns.h"

#include <cstdlib>

namespace tvn::fingerprint::patterns {
namespace {

// Every pattern is ASCII, so matching bytes one by one finds what matching code
// points would find in valid UTF-8; a stray invalid byte then counts as one
// non-space, non-word character, as it would after decoding to U+FFFD.
re2::RE2::Options options() {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

const re2::RE2& compile(const re2::RE2& re) {
  if (!re.ok()) {
    // A typo in a pattern above; nothing can work without it.
    std::abort();
  }
  return re;
}

}  // namespace

const re2::RE2& stackV8() {
  static const re2::RE2 re(
      R"(^\s*at\s+(?:(.*?)\s+\()?((?:https?|file|chrome-extension|moz-extension|safari-extension|webpack|blob):[^\s()]*?):(\d+)(?::(\d+))?\)?\s*$)",
      options());
  return compile(re);
}

const re2::RE2& stackGecko() {
  static const re2::RE2 re(
      R"(^\s*(.*?)@((?:https?|file|chrome-extension|moz-extension|safari-extension|webpack|blob):[^\s]*?):(\d+)(?::(\d+))?\s*$)",
      options());
  return compile(re);
}

const re2::RE2& buildHash() {
  static const re2::RE2 re(R"(([.-])[0-9A-Za-z_]{6,}(\.(?:m?js|cjs|css))$)", options());
  return compile(re);
}

const re2::RE2& messageURL() {
  static const re2::RE2 re(R"(\b(?:https?|chrome-extension|moz-extension|blob|file)://[^\s'"<>)]+)",
                           options());
  return compile(re);
}

const re2::RE2& messageUUID() {
  static const re2::RE2 re(
      R"(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)",
      options());
  return compile(re);
}

const re2::RE2& messageHex() {
  static const re2::RE2 re(
      R"(\b(?:0x)?[0-9a-fA-F]*[a-fA-F][0-9a-fA-F]*[0-9][0-9a-fA-F]*\b|\b(?:0x)?[0-9a-fA-F]*[0-9][0-9a-fA-F]*[a-fA-F][0-9a-fA-F]*\b)",
      options());
  return compile(re);
}

const re2::RE2& messageNumber() {
  static const re2::RE2 re(R"(\b\d+(?:[.,]\d+)?)", options());
  return compile(re);
}

const re2::RE2& whiteRun() {
  static const re2::RE2 re(R"(\s+)", options());
  return compile(re);
}

const re2::RE2& idSegment() {
  static const re2::RE2 re(R"(^(?:\d+|[0-9a-fA-F-]{8,}|[A-Za-z0-9_-]{20,})$)", options());
  return compile(re);
}

}  // namespace tvn::fingerprint::patterns
