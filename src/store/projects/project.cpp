/*
 * Holds the starting values of a new project and the checks that bring its settings into normal
 * form. Project::Clean runs them field by field and writes each result back before going on,
 * delegating lists and links to the Normalize and Clean functions and error options to their own
 * Clean. Those functions build a fresh result and return an error on the first bad entry, so a
 * failing list leaves its field as it was. Origins are parsed as URLs and rebuilt from their
 * parts, which makes equal origins equal strings.
 */
#include "store/projects/project.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "base/codec.h"
#include "base/crypto.h"
#include "base/ip.h"
#include "base/url_ref.h"
#include "base/utf8.h"
#include "store/projects/codes.h"

namespace tvn {
namespace {

// The host, label and link limits count bytes; for labels and header names, which must be ASCII,
// bytes and characters are the same.
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelChars = 63;
constexpr std::size_t kMaxHeaderNameChars = 64;
constexpr std::size_t kMaxLogLinkBytes = 2048;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "^#([0-9a-f]{3}|[0-9a-f]{6})$"
bool validColor(std::string_view c) {
  // Sizes 4 and 7 are "#abc" and "#aabbcc"; testing the size first also keeps front() off an empty
  // view.
  if ((c.size() != 4 && c.size() != 7) || c.front() != '#') return false;
  for (char d : c.substr(1))
    if (!isLowerHex(d)) return false;
  return true;
}

// "^[A-Za-z0-9][A-Za-z0-9-]{0,63}$"
bool validHeaderName(std::string_view h) {
  if (h.empty() || h.size() > kMaxHeaderNameChars || !isAlnum(h.front())) return false;
  for (char c : h)
    if (!isAlnum(c) && c != '-') return false;
  return true;
}

// "^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$"
bool validLabel(std::string_view l) {
  if (l.empty() || l.size() > kMaxLabelChars) return false;
  // A label may contain "-" but not begin or end with it, so "my-app" passes and "-app" fails.
  auto edge = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!edge(l.front()) || !edge(l.back())) return false;
  for (char c : l)
    if (!edge(c) && c != '-') return false;
  return true;
}

// The text to replace must not be empty: find would then match at the same position forever and
// the loop would not end.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  // The search resumes behind each match in the source, so inserted text is never replaced again.
  for (std::size_t hit; (hit = s.find(from, at)) != std::string_view::npos;
       at = hit + from.size()) {
    out.append(s.substr(at, hit - at));
    out.append(to);
  }
  out.append(s.substr(at));
  return out;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<std::string>& defaultRequestIDHeaders() {
  static const std::vector<std::string> names = {
      "X-Request-Id", "X-Correlation-Id", "X-Trace-Id",  "traceparent",
      "CF-Ray",       "X-Amzn-Trace-Id",  "X-Vercel-Id", "Fly-Request-Id"};
  return names;
}

Project newProject() {
  Project p;
  p.button_position = "bottom-right";
  p.active = true;
  p.retention_days = 90;
  p.features = defaultFeatures();
  p.request_id_headers = defaultRequestIDHeaders();
  p.error_options = defaultErrorOptions();
  p.sourcemap_keep = 10;
  return p;
}

Result<std::string> newProjectKey() {
  const std::string bytes = TRY(crypto::randomBytes(16));
  // 16 bytes are 128 bits; at 5 bits a character that takes 26 characters.
  std::string key = codec::base32Encode(bytes);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return key;
}

bool validHostname(std::string_view host) {
  // The length is checked with the trailing dot still on, so the dot counts towards the 253 bytes.
  if (host.size() > kMaxHostBytes) return false;
  // Only one dot comes off: "example.com.." keeps an empty last label, which validLabel rejects.
  if (host.ends_with('.')) host.remove_suffix(1);
  while (true) {
    const std::size_t dot = host.find('.');
    if (!validLabel(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

std::optional<std::string> normalizeOrigin(std::string_view text) {
  auto u = store::parseURLRef(text);
  if (!u || u->opaque || u->userinfo || u->query || !u->fragment.empty()) return std::nullopt;
  if (u->scheme != "http" && u->scheme != "https") return std::nullopt;
  if (!u->path.empty() && u->path != "/") return std::nullopt;

  std::string host = utf8::lower(u->host);
  // Wildcard hosts such as "*.example.com" end here.
  if (host.empty() || host.find_first_of("*%") != std::string::npos) return std::nullopt;
  if (u->portColon && u->port.empty()) return std::nullopt;

  std::string port;
  if (u->portColon) {
    unsigned n = 0;
    const char* end = u->port.data() + u->port.size();
    auto [ptr, ec] = std::from_chars(u->port.data(), end, n);
    // ptr must reach the end, so "80a" fails, and a number too large for n fails through ec.
    if (ec != std::errc() || ptr != end || n < 1 || n > 65535) return std::nullopt;
    const bool defaultPort = (u->scheme == "http" && n == 80) || (u->scheme == "https" && n == 443);
    // Printing the parsed number also drops leading zeros: "08080" becomes "8080".
    if (!defaultPort) port = std::to_string(n);
  }

  if (host.find(':') != std::string::npos) {
    // An IPv6 literal; the parser only checked its characters.
    if (!ip::Addr::parse(host)) return std::nullopt;
    // The brackets keep the address's own colons apart from the one before the port.
    host = "[" + host + "]";
  } else if (!ip::Addr::parse(host) && !validHostname(host)) {
    return std::nullopt;
  }

  std::string out = u->scheme + "://" + host;
  if (!port.empty()) out += ":" + port;
  return out;
}

Result<std::vector<std::string>> NormalizeOrigins(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const std::string& raw : entries) {
    const std::string_view entry = utf8::trimSpace(raw);
    if (entry.empty()) continue;
    auto origin = normalizeOrigin(entry);
    if (!origin) return Fail(errs::originInvalid(entry));
    if (std::find(kept.begin(), kept.end(), *origin) == kept.end()) kept.push_back(*origin);
  }
  // Counted after blanks and repeats are gone, so 60 entries with 50 distinct origins pass.
  if (kept.size() > static_cast<std::size_t>(errs::kMaxOrigins)) return Fail(errs::tooManyOrigins);
  return kept;
}

Result<std::vector<std::string>> NormalizeRequestIDHeaders(
    const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const std::string& raw : entries) {
    const std::string_view name = utf8::trimSpace(raw);
    if (name.empty()) continue;
    if (!validHeaderName(name)) return Fail(errs::requestHeaderInvalid(name));
    bool seen = false;
    // The first spelling wins: "x-request-id" after "X-Request-Id" is dropped.
    for (const std::string& k : kept) seen = seen || ascii::equalFold(k, name);
    if (!seen) kept.emplace_back(name);
  }
  if (kept.size() > static_cast<std::size_t>(errs::kMaxRequestHeaders))
    return Fail(errs::tooManyRequestHeaders);
  return kept;
}

Result<std::string> CleanLogLink(std::string_view text) {
  const std::string_view link = utf8::trimSpace(text);
  if (link.empty()) return std::string();
  if (link.size() > kMaxLogLinkBytes || link.find("{id}") == std::string_view::npos)
    return Fail(errs::logLinkInvalid);
  // Braces are not valid URL characters, so the link is checked with "x" in place of each "{id}";
  // the text returned below keeps the placeholder.
  auto u = store::parseURLRef(replaceAll(link, "{id}", "x"));
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty() || u->userinfo)
    return Fail(errs::logLinkInvalid);
  return std::string(link);
}

Result<void> Project::Clean() {
  name = std::string(utf8::trimSpace(name));
  if (name.empty() || utf8::length(name) > static_cast<std::size_t>(errs::kProjectNameMaxChars))
    return Fail(errs::projectNameRequired);

  origins = TRY(NormalizeOrigins(origins));

  // An empty position takes the default, while any other unknown value is an error.
  if (button_position.empty()) button_position = "bottom-right";
  if (button_position != "bottom-right" && button_position != "bottom-left")
    return Fail(errs::positionInvalid(button_position));

  // Lower-casing must come before validColor, which accepts only lower-case hex digits.
  button_color = utf8::lower(utf8::trimSpace(button_color));
  if (!button_color.empty()) {
    if (!validColor(button_color)) return Fail(errs::colorInvalid(button_color));
    // Doubles each digit of the short form, "#7cf" becoming "#77ccff", so a colour is stored
    // either empty or with six digits.
    if (button_color.size() == 4)
      button_color = {'#',
                      button_color[1],
                      button_color[1],
                      button_color[2],
                      button_color[2],
                      button_color[3],
                      button_color[3]};
  }

  button_text = std::string(utf8::trimSpace(button_text));
  if (utf8::length(button_text) > static_cast<std::size_t>(errs::kButtonTextMaxChars))
    return Fail(errs::buttonTextTooLong);

  request_id_headers = TRY(NormalizeRequestIDHeaders(request_id_headers));
  log_link = TRY(CleanLogLink(log_link));
  TRY(error_options.Clean());

  // Zero is a valid value for both this and retention_days.
  if (sourcemap_keep < 0 || sourcemap_keep > errs::kSourcemapKeepMax)
    return Fail(errs::sourcemapKeepInvalid);
  if (retention_days < 0 || retention_days > errs::kRetentionDaysMax)
    return Fail(errs::retentionInvalid);
  return {};
}

}  // namespace tvn
