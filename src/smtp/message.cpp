/*
 * Builds a complete mail as one string: header lines, an empty line, then the encoded body. The
 * overload that takes a time draws a random id and finds the local offset, then passes both to the
 * overload that takes a Stamp, whose output follows from its arguments alone. Sender, recipient,
 * subject and link go through headerSafe on their way into a header, and non-ASCII names and
 * subjects become encoded words.
 */
#include "smtp/message.h"

#include <fmt/format.h>

#include <ctime>

#include "base/codec.h"
#include "base/crypto.h"
#include "smtp/address.h"

namespace tvn::smtp {
namespace {

constexpr std::size_t kMaxLine = 78;  // header lines
constexpr std::size_t kMaxWord = 75;  // one encoded word
constexpr std::size_t kQPLine = 76;   // body lines
constexpr std::string_view kHex = "0123456789ABCDEF";

bool plain(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c >= 0x7f) return false;
  return true;
}

// Length of the UTF-8 sequence that starts with c (1 for stray bytes).
std::size_t seqLength(unsigned char c) {
  if (c >= 0xf0 && c < 0xf8) return 4;
  if (c >= 0xe0) return 3;
  if (c >= 0xc0) return 2;
  return 1;
}

void qByte(std::string& out, unsigned char c) {
  if (c == ' ') {
    out += '_';
  } else if (c > 0x20 && c < 0x7f && c != '=' && c != '?' && c != '_') {
    out += static_cast<char>(c);
  } else {
    out += '=';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

}  // namespace

std::string headerSafe(std::string_view value) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!value.empty() && space(value.front())) value.remove_prefix(1);
  while (!value.empty() && space(value.back())) value.remove_suffix(1);
  std::string out(value);
  // The replacement is one for one: "Hi\r\nBcc: x" turns into "Hi", two spaces and "Bcc: x", still
  // a single header line.
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

// Fills a word until the next character would not fit, then flush writes it. For "Subject" room
// starts at 78 - 9 = 69, which leaves 57 characters besides the 12 of kOpen and kClose; later
// lines have 75, so 63.
std::string encodeText(std::string_view value, std::size_t nameLength) {
  if (plain(value)) return std::string(value);
  constexpr std::string_view kOpen = "=?utf-8?q?", kClose = "?=";
  std::string out;
  std::string word;
  // The first line also holds the header name and ": ".
  std::size_t room = std::min(kMaxWord, kMaxLine - std::min(kMaxLine - 20, nameLength + 2));
  // Mail readers drop the fold between two encoded words, so a space of the text must travel
  // inside a word, as "_".
  auto flush = [&] {
    if (!out.empty()) out += "\r\n ";
    out += kOpen;
    out += word;
    out += kClose;
    word.clear();
    room = std::min(kMaxWord, kMaxLine - 1);
  };
  for (std::size_t i = 0; i < value.size();) {
    // A multi-byte character stays within one word, since each word is decoded by itself. The
    // minimum keeps a sequence cut off at the end of value from being read past it.
    const std::size_t n =
        std::min(seqLength(static_cast<unsigned char>(value[i])), value.size() - i);
    std::string piece;
    for (std::size_t k = 0; k < n; ++k) qByte(piece, static_cast<unsigned char>(value[i + k]));
    if (kOpen.size() + word.size() + piece.size() + kClose.size() > room) flush();
    word += piece;
    i += n;
  }
  flush();
  return out;
}

std::string encodeAddress(std::string_view typed, std::size_t nameLength) {
  const std::string safe = headerSafe(typed);
  if (plain(safe)) return safe;
  auto a = parseAddress(safe);
  if (!a || a->name.empty()) return safe;  // a bare UTF-8 address is sent as it is
  return encodeText(a->name, nameLength) + " <" + a->addr + ">";
}

std::string normalizeLines(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 32);
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Skips the CR of a CR LF pair because the LF brings its own. A lone CR stays, and
    // quotedPrintable later writes it as "=0D".
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    if (body[i] == '\n') out += '\r';
    out += body[i];
  }
  return out;
}

std::string quotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t start = 0;
  // The bound includes text.size(), so a text ending in CR LF gets one more round with an empty
  // line and leaves through last.
  while (start <= text.size()) {
    std::size_t stop = text.find("\r\n", start);
    const bool last = stop == std::string_view::npos;
    if (last) stop = text.size();
    const std::string_view line = text.substr(start, stop - start);
    std::size_t col = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      const bool end = i + 1 == line.size();
      char piece[3] = {static_cast<char>(c), 0, 0};
      std::size_t n = 1;
      if (!((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !end))) {
        piece[0] = '=';
        piece[1] = kHex[c >> 4];
        piece[2] = kHex[c & 15];
        n = 3;
      }
      // A soft break "=" must fit behind every line but the last piece of one.
      if (col + n > (end ? kQPLine : kQPLine - 1)) {
        // At column 73 an escape of three characters would fill column 76, which the "=" needs, so
        // it moves to a new line; as the last piece of its line it may stay.
        out += "=\r\n";
        col = 0;
      }
      out.append(piece, n);
      col += n;
    }
    if (last) break;
    out += "\r\n";
    start = stop + 2;
  }
  return out;
}

// Shifts the time by the offset and reads it as UTC, so the process's own zone plays no part. Time
// 0 with offset -12600 gives "Wed, 31 Dec 1969 20:30:00 -0330"; the sign is split off first so
// that hours and minutes divide as positive numbers.
std::string mailDate(std::int64_t unixSeconds, int offsetSeconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t local = static_cast<std::time_t>(unixSeconds + offsetSeconds);
  std::tm t{};
  gmtime_r(&local, &t);
  const int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[t.tm_wday],
                     t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                     offsetSeconds < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
}

std::string buildMail(std::string_view sender, const Message& m, const Stamp& stamp) {
  std::string out;
  auto header = [&](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  };
  header("From", encodeAddress(sender, 4));
  header("To", encodeAddress(m.to, 2));
  header("Subject", encodeText(headerSafe(m.subject), 7));
  header("Date", mailDate(stamp.unixSeconds, stamp.offsetSeconds));
  header("Message-ID", "<" + stamp.idHex + "@" + headerSafe(senderDomain(sender)) + ">");
  header("Auto-Submitted", "auto-generated");
  if (!m.unsubscribe.empty()) {
    header("List-Unsubscribe", "<" + headerSafe(m.unsubscribe) + ">");
    header("List-Unsubscribe-Post", "List-Unsubscribe=One-Click");
  }
  header("MIME-Version", "1.0");
  header("Content-Type", "text/plain; charset=utf-8");
  header("Content-Transfer-Encoding", "quoted-printable");
  out += "\r\n";
  // Line ends must be normalised first: quotedPrintable breaks lines only at CR LF and would write
  // a bare LF as "=0A".
  out += quotedPrintable(normalizeLines(m.body));
  return out;
}

std::string buildMail(std::string_view sender, const Message& m,
                      std::chrono::system_clock::time_point at) {
  auto id = crypto::randomBytes(12);
  // A built mail has at least its headers, so an empty string cannot be mistaken for one.
  if (!id) return {};
  const std::int64_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm local{};
  localtime_r(&tt, &local);
  return buildMail(sender, m,
                   Stamp{secs, static_cast<int>(local.tm_gmtoff), codec::hexEncode(*id)});
}

}  // namespace tvn::smtp
