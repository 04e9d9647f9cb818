// Signed unsubscribe links and their pages. The signature made with the
// instance key is the only proof needed: no sign-in, no project key.
#include <charconv>

#include "base/html.h"
#include "http/url.h"
#include "server/core/errors.h"
#include "server/core/respond.h"
#include "server/mail/codes.h"
#include "server/mail/mail_api.h"
#include "server/mail/mail_texts.h"
#include "store/reports/reports.h"

namespace tvn {
namespace {

// Purpose labels of the two kinds of link; used for nothing else.
constexpr std::string_view kReportLabel = "unsub";
// The label is signed together with the id, so a signature made for a report link does not pass
// for an entry link, even if both ids have the same text.
constexpr std::string_view kEntryLabel = "unsub-known";
// Both handlers compare the length first, so a signature of any other size is turned down before
// verify is called.
constexpr std::size_t kSignatureLength = 43;
constexpr std::uint64_t kMaxFormBody = 4096;

// Everything is forbidden except what the page uses: the inline style block and a form that posts
// back to this server. A script, image or external style sheet added to the page would be blocked
// until this policy names it.
constexpr std::string_view kPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

// Goes into the style element unescaped, so it has to remain a constant without outside input.
constexpr std::string_view kStyle =
    "body{font:16px/1.5 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;max-width:32rem;"
    "margin:10vh auto;padding:0 16px;color:#1f2330;background:#f6f7fb}"
    ".card{background:#fff;border:1px solid #e3e5ee;border-radius:12px;padding:24px}"
    "h1{font-size:20px;margin:0 0 12px}"
    "button{padding:8px 14px;border-radius:8px;border:1px solid #7c5cff;background:#7c5cff;"
    "color:#fff;cursor:pointer;margin:6px 6px 0 0;font:inherit}"
    "button.alt{background:#fff;color:#4b3bbf}"
    "@media (prefers-color-scheme:dark){body{background:#14161d;color:#e6e8f0}"
    ".card{background:#1c1f29;border-color:#2c3040}button.alt{background:#1c1f29;color:#b9a8ff}}";

// The two handlers differ only in thisOne, which names a report or a known entry. The views refer
// to the text tables and own nothing.
struct PageTexts {
  std::string_view title, intro, thisOne, all;
};

// Builds one of two pages: with a message it shows that message and no form, with an empty one it
// shows the question and two buttons. The language and all texts pass through html::escape.
std::string page(std::string_view lang, const PageTexts& t, std::string_view message) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"" + html::escape(lang) +
                    "\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<meta name=\"robots\" content=\"noindex\">\n<title>" +
                    html::escape(t.title) + "</title>\n<style>" + std::string(kStyle) +
                    "</style>\n</head>\n<body>\n<div class=\"card\">\n<h1>" +
                    html::escape(t.title) + "</h1>\n";
  if (!message.empty()) {
    out += "<p>" + html::escape(message) + "</p>\n";
  } else {
    // The form has no action, so the browser posts to the address it is on, which carries the id
    // and signature again. The button pressed sends its own scope value, which scopeAll reads.
    out += "<p>" + html::escape(t.intro) + "</p>\n<form method=\"post\">\n" +
           "<button type=\"submit\" name=\"scope\" value=\"report\">" + html::escape(t.thisOne) +
           "</button>\n<button type=\"submit\" name=\"scope\" value=\"all\" class=\"alt\">" +
           html::escape(t.all) + "</button>\n</form>\n";
  }
  out += "</div>\n</body>\n</html>\n";
  return out;
}

// Headers are set before writeHeader sends the status. The no-referrer policy matters because the
// page's own address contains the signature, which would otherwise be passed on in a Referer
// header.
void answer(http::Response& w, int status, std::string_view lang, const PageTexts& t,
            std::string_view message) {
  auto& h = w.header();
  h.set("Content-Security-Policy", std::string(kPolicy));  // replaces any other policy
  h.set("Content-Type", "text/html; charset=utf-8");
  h.set("Referrer-Policy", "no-referrer");
  w.writeHeader(status);
  w.write(page(lang, t, message));
}

// The page is in English because there is no record to take a language from. A bad id, a wrong
// signature and a missing record all get this same 404, so the answer does not tell them apart.
void invalid(http::Response& w) {
  const MailTexts& en = mailTextsFor("en");
  answer(w, 404, "en", {en.UnsubTitle, en.UnsubIntro, en.UnsubThis, en.UnsubAll}, en.UnsubInvalid);
}

// "all" only when the form says exactly that; anything else, the one-click
// body of RFC 8058 included, means this report or entry only.
bool scopeAll(const http::Request& r) {
  if (!r.body) return false;
  r.body->limit(kMaxFormBody);
  std::string form;
  if (!r.body->readAll(form)) return false;
  bool all = false;
  std::string_view rest = form;
  // Takes one "key=value" pair per round. If scope occurs more than once the last one counts:
  // "scope=all&scope=report" gives false.
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Without "=" the whole pair is the key and the value is empty. A key that can't be decoded is
    // skipped, while a scope value that can't be decoded counts as not "all".
    const auto eq = pair.find('=');
    auto key = http::percentDecode(pair.substr(0, eq), true);
    if (!key || *key != "scope") continue;
    auto value = http::percentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    all = value && *value == "all";
  }
  return all;
}

// Accepts only a whole decimal number above zero. "12x" fails because parsing stops before the
// end, a number too large for 64 bits fails through ec, and a leading sign is refused up front.
std::optional<std::int64_t> positiveEntryID(std::string_view s) {
  std::int64_t v = 0;
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

// The path ends in the id and its signature, in the form the unsubscribe handler takes apart
// again. Changing the label or the signed parts would invalidate links in mails already sent.
Result<std::string> MailApi::unsubscribeURL(std::string_view reportID) {
  const std::string base = core_.publicBase();
  const std::string sig = TRY(core_.key().sign({kReportLabel, reportID}));
  if (base.empty()) return Fail(errs::noPublicURL);
  return base + "/api/v1/public/unsubscribe/" + std::string(reportID) + "/" + sig;
}

// Signs the id as decimal text, because unsubscribeKnown verifies the text from the path and not
// the parsed number.
Result<std::string> MailApi::unsubscribeKnownURL(std::int64_t entryID) {
  const std::string base = core_.publicBase();
  const std::string id = std::to_string(entryID);
  const std::string sig = TRY(core_.key().sign({kEntryLabel, id}));
  if (base.empty()) return Fail(errs::noPublicURL);
  return base + "/api/v1/public/unsubscribe-known/" + id + "/" + sig;
}

// The signature is checked before the store is asked, so a forged link causes no lookup.
void MailApi::unsubscribe(http::Response& w, const http::Request& r) {
  const std::string rid(r.pathValue("rid"));
  const std::string_view sig = r.pathValue("sig");
  if (!validReportID(rid) || sig.size() != kSignatureLength ||
      !core_.key().verify(sig, {kReportLabel, rid}))
    return invalid(w);
  auto report = store_.GetReport(rid);
  if (!report) return invalid(w);
  const MailTexts& t = mailTextsFor(report->lang);
  const std::string lang = mailLangCode(report->lang);
  const PageTexts texts{t.UnsubTitle, t.UnsubIntro, t.UnsubThis, t.UnsubAll};
  // Only a POST changes anything. Mail programs and link scanners that merely open the address get
  // the form and unsubscribe nobody.
  if (r.method != "POST") return answer(w, 200, lang, texts, "");
  const bool all = scopeAll(r);
  // The confirmation is written only after the store has accepted the change; a store error is
  // answered in its place.
  if (auto done = store_.OptOutReport(rid, all); !done) return server::storeErr(w, done.error());
  answer(w, 200, lang, texts, all ? t.UnsubDoneAll : t.UnsubDone);
}

// Follows the same steps as unsubscribe, but for a known entry and with the entry's language and
// texts.
void MailApi::unsubscribeKnown(http::Response& w, const http::Request& r) {
  const std::string_view aid = r.pathValue("aid");
  const std::string_view sig = r.pathValue("sig");
  const auto id = positiveEntryID(aid);
  // The signature covers aid as sent. "007" parses to 7, yet a signature made for "7" does not fit
  // it, so each entry has one valid spelling.
  if (!id || sig.size() != kSignatureLength || !core_.key().verify(sig, {kEntryLabel, aid}))
    return invalid(w);
  auto entry = getAffectedMail(store_, *id);
  if (!entry) return invalid(w);
  const MailTexts& t = mailTextsFor(entry->lang);
  const std::string lang = mailLangCode(entry->lang);
  const PageTexts texts{t.UnsubTitle, t.UnsubIntro, t.UnsubThisKnown, t.UnsubAll};
  if (r.method != "POST") return answer(w, 200, lang, texts, "");
  const bool all = scopeAll(r);
  if (auto done = optOutAffected(store_, *id, all); !done) return server::storeErr(w, done.error());
  answer(w, 200, lang, texts, all ? t.UnsubDoneAll : t.UnsubDoneKnown);
}

}  // namespace tvn
