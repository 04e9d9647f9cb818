#pragma once
// The message as sent after DATA: plain UTF-8 text, quoted-printable, with
// one-click unsubscribe headers when there is a link.
#include <chrono>
#include <string>
#include <string_view>

namespace tvn::smtp {

struct Message {
  std::string to;           // as it appears in To; must parse as one address
  std::string subject;      // plain UTF-8
  std::string body;         // line ends "\n" or "\r\n"
  std::string unsubscribe;  // link for the unsubscribe headers; "" for none
};

// Trims white space and turns every CR, LF and NUL into a space, so a value
// never ends its header line or the header block.
std::string headerSafe(std::string_view value);

// The header value of an unstructured text: unchanged when it is printable
// ASCII and tabs only, else RFC 2047 "Q" encoded words, folded so that no line
// of the header (its name of nameLength bytes and ": " included) passes 78.
std::string encodeText(std::string_view value, std::size_t nameLength);

// The header value of an address as typed: a display name that is not plain
// ASCII is sent as encoded words.
std::string encodeAddress(std::string_view typed, std::size_t nameLength);

// RFC 2045 quoted-printable of text whose line ends are CR LF: lines of at most
// 76 characters, soft breaks, white space before a line end encoded.
std::string quotedPrintable(std::string_view text);

// "\n" and "\r\n" both become "\r\n".
std::string normalizeLines(std::string_view body);

// RFC 5322 date with a numeric zone, e.g. "Tue, 10 Nov 2026 14:03:05 +0100".
std::string mailDate(std::int64_t unixSeconds, int offsetSeconds);

// What the message needs besides its texts, so tests can fix them.
struct Stamp {
  std::int64_t unixSeconds = 0;
  int offsetSeconds = 0;  // of the local zone at that time
  std::string idHex;      // 24 lower-case hexadecimal characters
};

std::string buildMail(std::string_view sender, const Message& m, const Stamp& stamp);
// The same with the local zone and a random Message-ID; "" only when the
// random source fails.
std::string buildMail(std::string_view sender, const Message& m,
                      std::chrono::system_clock::time_point at);

}  // namespace tvn::smtp
