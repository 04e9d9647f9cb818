/*
 * Turns the widget's report body into a Report, and holds the email and language checks used on
 * the way in. cleanReport refuses bad values in the kind, name, email, comment and context, in
 * that order, so the first problem decides the error. The remaining fields it copies are cut to
 * length or replaced by a default instead. validEmail builds on the dot-atom and domain-literal
 * helpers.
 */
#include "server/intake/report_clean.h"

#include <arpa/inet.h>

#include <array>

#include "base/text.h"
#include "base/utf8.h"
#include "context/clean.h"
#include "server/intake/codes.h"

namespace tvn {
namespace {

constexpr std::size_t kEmailMaxBytes = 254;

bool isAtext(char32_t c) {
  // Characters beyond ASCII are allowed, so international addresses pass.
  if (c >= 0x80) return true;
  if (c < '!' || c > '~') return false;
  static constexpr std::string_view specials = "()<>[]:;@\\,\".";
  return specials.find(static_cast<char>(c)) == std::string_view::npos;
}

// dot-atom: atoms of atext joined by single dots, no dot at either end.
bool isDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  if (s.find("..") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '.') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = utf8::next(s, i);
    // A replacement character that used up one byte marks malformed input; a real U+FFFD takes
    // three bytes in UTF-8 and is let through.
    if (cp == utf8::kReplacement && i - start == 1) return false;
    if (!isAtext(cp)) return false;
  }
  return true;
}

// "[" address "]" where the address is an IPv4 or IPv6 address.
bool isDomainLiteral(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  // inet_pton needs a terminated string, hence the copy. The buffer of 16 bytes fits the larger
  // IPv6 result.
  const std::string inner(s.substr(1, s.size() - 2));
  std::array<unsigned char, 16> buf{};
  return inet_pton(AF_INET, inner.c_str(), buf.data()) == 1 ||
         inet_pton(AF_INET6, inner.c_str(), buf.data()) == 1;
}

bool inRange(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

// Values out of range become 0 and are not clamped: 100000 stays, 100001 and -5 give 0.
std::int64_t sizeOrZero(std::int64_t v) { return inRange(v, 0, 100000) ? v : 0; }

}  // namespace

bool validEmail(std::string_view s) {
  if (s.size() > kEmailMaxBytes) return false;
  if (s.find_first_of(" <>") != std::string_view::npos) return false;
  // A dot-atom local part holds no "@", so the first one separates the parts.
  const auto at = s.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = s.substr(0, at);
  const std::string_view domain = s.substr(at + 1);
  if (!isDotAtom(local)) return false;
  if (!isDotAtom(domain) && !isDomainLiteral(domain)) return false;
  // Refuses domains without a dot, such as localhost. rfind finds an "@" because the search above
  // did.
  return s.substr(s.rfind('@') + 1).find('.') != std::string_view::npos;
}

std::string langCode(std::string_view s) {
  // "de-AT" becomes "de-at" and then "de"; "pt_BR" becomes "pt", which is not in the list and
  // gives "en", as does empty text.
  std::string code = utf8::lower(s);
  if (const auto cut = code.find_first_of("-_"); cut != std::string::npos && cut > 0)
    code.resize(cut);
  for (const char* known : {"en", "de", "fr", "it", "es"})
    if (code == known) return code;
  return "en";
}

Result<Report> cleanReport(ReportBody& body, bool requestIDs, bool traceparent) {
  body.kind = std::string(utf8::trimSpace(body.kind));
  if (body.kind != "bug" && body.kind != "idea" && body.kind != "question" && body.kind != "praise")
    return Fail(errs::kindInvalid(body.kind));

  body.name = std::string(utf8::trimSpace(body.name));
  if (body.name.empty() || utf8::length(body.name) > errs::kReporterNameMaxChars)
    return Fail(errs::reporterNameRequired);

  body.email = std::string(utf8::trimSpace(body.email));
  // The email is optional: empty passes, but anything else must be valid.
  if (!body.email.empty() && !validEmail(body.email)) return Fail(errs::emailInvalid);

  body.comment = std::string(utf8::trimSpace(body.comment));
  if (body.comment.empty()) return Fail(errs::commentRequired);
  if (utf8::length(body.comment) > errs::kCommentMaxChars) return Fail(errs::commentTooLong);

  std::string context = TRY(cleanContext(body.context, requestIDs, traceparent));

  Report r;
  r.kind = body.kind;
  r.name = body.name;
  r.email = body.email;
  r.comment = body.comment;
  r.context.text = std::move(context);
  // Written so that NaN also gives 1, since it fails both comparisons; so does the default 0.
  r.pixel_ratio = body.pixel_ratio > 0 && body.pixel_ratio <= 10 ? body.pixel_ratio : 1;
  r.identify.id = truncate(body.user.id, 200);
  r.identify.name = truncate(body.user.name, 200);
  r.identify.email = truncate(body.user.email, 254);
  // Redaction comes first so that it works on the whole URL, not on one cut in the middle.
  r.page_url = truncate(redactPageURL(body.url), 2048);
  r.page_title = truncate(body.title, 300);
  r.viewport_width = sizeOrZero(body.viewport_width);
  r.viewport_height = sizeOrZero(body.viewport_height);
  r.screen_width = sizeOrZero(body.screen_width);
  r.screen_height = sizeOrZero(body.screen_height);
  r.language = truncate(body.language, 35);
  r.timezone = truncate(body.timezone, 64);
  r.release = truncate(body.release, 200);
  return r;
}

}  // namespace tvn
