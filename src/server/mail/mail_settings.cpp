// The SMTP settings with their write-only password, the test mail, the link
// base, and the delivery log with its retry.
#include <boost/json.hpp>

#include "base/ip.h"
#include "base/log.h"
#include "base/utf8.h"
#include "server/core/client_ip.h"
#include "server/core/respond.h"
#include "server/mail/codes.h"
#include "server/mail/mail_api.h"
#include "server/mail/mail_texts.h"
#include "smtp/address.h"
#include "smtp/codes.h"

namespace tvn {
namespace {

constexpr std::string_view kSettingKey = "smtp";

// Binds the stored password to the host, port and user it was given for.
std::string passwordPurpose(const MailSettings& s) {
  // Keeps the fields apart: without it, port 25 with user "1x" and port 251 with user "x" would
  // give the same text. putMailSettings refuses control characters in the host, so the first
  // separator ends the host.
  constexpr char kSep = '\x1f';
  return std::string("smtp") + kSep + s.host + kSep + std::to_string(s.port) + kSep + s.user;
}

// A missing key and a value of another type both read as empty; a caller that must tell them apart
// has to check first, as putMailSettings does.
std::string str(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// A Host header of a name or address and an optional port.
bool validHostHeader(std::string_view h) {
  std::string_view host = h, port;
  if (h.starts_with("[")) {
    const auto close = h.find(']');
    if (close == std::string_view::npos) return false;
    host = h.substr(1, close - 1);
    if (!ip::Addr::parse(host) || host.find(':') == std::string_view::npos) return false;
    const std::string_view rest = h.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(":")) return false;
    port = rest.empty() ? rest : rest.substr(1);
    if (!rest.empty() && port.empty()) return false;
  } else {
    const auto colon = h.find(':');
    if (colon != std::string_view::npos) {
      host = h.substr(0, colon);
      port = h.substr(colon + 1);
      if (port.empty()) return false;
    }
    // 253 and 63 are the DNS length limits for a whole name and for one label.
    if (host.empty() || host.size() > 253) return false;
    for (std::string_view label = host;;) {
      const auto dot = label.find('.');
      // Without a further dot this takes the rest of the name. "a..b" and "a." are refused because
      // they leave an empty label.
      const std::string_view part = label.substr(0, dot);
      if (part.empty() || part.size() > 63 || part.front() == '-' || part.back() == '-')
        return false;
      for (char c : part)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-'))
          return false;
      if (dot == std::string_view::npos) break;
      label.remove_prefix(dot + 1);
    }
  }
  if (port.empty()) return true;
  // At most five digits keep n at or below 99999, so it cannot overflow. Leading zeros pass:
  // "00080" is 80.
  if (port.size() > 5) return false;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535;
}

}  // namespace

Result<MailSettings> MailApi::mailConfig() {
  const std::string raw = TRY(store_.Setting(kSettingKey));
  MailSettings s;
  // Nothing stored yet is no error: the empty settings report configured() as false.
  if (raw.empty()) return s;
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(raw, ec);
  if (ec || !v.is_object()) return Fail(apierr::Internal("smtp settings: invalid JSON"));
  const auto& o = v.as_object();
  s.host = str(o, "host");
  s.user = str(o, "user");
  s.from = str(o, "from");
  if (auto* p = o.if_contains("port"); p && p->is_int64()) s.port = static_cast<int>(p->as_int64());
  if (const std::string enc = str(o, "password_enc"); !enc.empty()) {
    // The purpose is built from s, so host, port and user must be filled in before this call. A
    // failure leaves the password empty instead of failing the load, so the settings can still be
    // shown and saved anew.
    auto clear = core_.key().decryptSecret(enc, passwordPurpose(s));
    if (clear) {
      s.password = std::move(*clear);
    } else {
      log::printf("smtp: stored password cannot be decrypted ({}) – enter it again",
                  clear.error().text());
    }
  }
  return s;
}

void MailApi::writeSettings(http::Response& w) {
  auto s = mailConfig();
  if (!s) return server::storeErr(w, s.error());
  boost::json::object o;
  o["configured"] = s->configured();
  o["from"] = s->from;
  // Only whether a password is there is told, not the password. One that could not be decrypted
  // counts as absent.
  o["has_password"] = !s->password.empty();
  o["host"] = s->host;
  o["port"] = s->port;
  o["public_url"] = core_.publicBase();
  o["public_url_fixed"] = !core_.config().publicURL.empty();
  o["user"] = s->user;
  server::writeJSON(w, 200, boost::json::value(std::move(o)));
}

void MailApi::getMailSettings(http::Response& w, const http::Request&) { writeSettings(w); }

// Replaces the settings as a whole: a host, port, user or from left out becomes empty or 0, and
// only the password can carry over. Nothing is stored until every check has passed.
void MailApi::putMailSettings(http::Response& w, const http::Request& r) {
  auto body = server::readJSONBody(w, r);
  if (!body) return;
  if (!body->is_object()) return server::writeInvalidJSON(w, "expected an object");
  const auto& o = body->as_object();
  // Must come before str is used, which would turn a value of the wrong type into an empty one and
  // so erase the setting.
  for (const char* key : {"host", "user", "from", "password"})
    if (auto* v = o.if_contains(key); v && !v->is_string())
      return server::writeInvalidJSON(w, std::string(key) + ": expected a string");
  std::int64_t port = 0;
  if (auto* v = o.if_contains("port"); v && !v->is_null()) {
    // The parser yields an unsigned value only for integers beyond the signed 64-bit range. 65536
    // stands in for them, so the range check below answers with mailPortInvalid.
    if (v->is_int64())
      port = v->as_int64();
    else if (v->is_uint64())
      port = 65536;
    else
      return server::writeInvalidJSON(w, "port: expected an integer");
  }
  auto current = mailConfig();
  if (!current) return server::storeErr(w, current.error());

  MailSettings next;
  next.from = std::string(utf8::trimSpace(str(o, "from")));
  if (!next.from.empty() && !smtp::parseAddress(next.from))
    return server::writeError(w, 400, errs::mailFromInvalid);
  if (port < 0 || port > 65535) return server::writeError(w, 400, errs::mailPortInvalid);
  next.port = static_cast<int>(port);
  next.host = std::string(utf8::trimSpace(str(o, "host")));
  // A colon is accepted only when the whole value is an IP address: "::1" passes, "mail:587" does
  // not, since the port has its own field.
  if (next.host.find_first_of(" /:@") != std::string::npos && !ip::Addr::parse(next.host))
    return server::writeError(w, 400, errs::mailHostInvalid);
  for (unsigned char c : next.host)
    if (c < 0x20 || c == 0x7f) return server::writeError(w, 400, errs::mailHostInvalid);
  next.user = std::string(utf8::trimSpace(str(o, "user")));
  // A password that is sent wins, and an empty one clears the stored one. When it is left out, the
  // stored one is kept only for the same host and port, so it does not go to another server
  // without being entered again.
  if (o.contains("password")) {
    next.password = str(o, "password");
  } else if (next.host == current->host && next.port == current->port) {
    next.password = current->password;
  }

  boost::json::object stored;
  stored["host"] = next.host;
  stored["port"] = next.port;
  stored["user"] = next.user;
  if (!next.password.empty()) {
    // A password carried over is encrypted again too, because a changed user changes its purpose.
    auto enc = core_.key().encryptSecret(next.password, passwordPurpose(next));
    if (!enc) return server::storeErr(w, enc.error());
    stored["password_enc"] = *enc;
  }
  stored["from"] = next.from;
  if (auto saved = store_.SetSetting(kSettingKey, boost::json::serialize(stored)); !saved)
    return server::storeErr(w, saved.error());
  // Answers with what the store now holds, read back through mailConfig.
  writeSettings(w);
}

void MailApi::testMail(http::Response& w, const http::Request& r) {
  auto body = server::readJSONBody(w, r);
  if (!body) return;
  if (!body->is_object()) return server::writeInvalidJSON(w, "expected an object");
  const auto& o = body->as_object();
  const auto to = smtp::parseAddress(utf8::trimSpace(str(o, "to")));
  if (!to) return server::writeError(w, 400, errs::mailToInvalid);
  const MailTexts& t = mailTextsFor(str(o, "lang"));
  const smtp::Message m{.to = to->addr,
                        .subject = std::string(t.TestSubject),
                        .body = std::string(t.TestBody) + "\n",
                        .unsubscribe = ""};
  // The empty stop token means this delivery cannot be cancelled from here. The full error goes to
  // the log, the client gets only its category.
  if (auto sent = deliver({}, m); !sent) {
    log::printf("test mail: {}", sent.error().text());
    return server::writeError(w, 502, smtp::mailErrorCategory(sent.error()));
  }
  w.writeHeader(204);
}

void MailApi::useCurrentBase(http::Response& w, const http::Request& r) {
  // Only a well-formed host and port may become the address links point to.
  if (core_.config().publicURL.empty() && validHostHeader(r.host)) {
    const std::string base =
        (secureRequest(r, core_.config().trustedProxies) ? "https://" : "http://") + r.host;
    core_.rememberBase(base);
  }
  // A fixed public URL or a malformed Host header is not an error: the answer then shows the base
  // unchanged.
  writeSettings(w);
}

// Open to Access::read, unlike the settings themselves, so it tells no more than whether mail is
// configured.
void MailApi::mailStatus(http::Response& w, const http::Request&) {
  auto s = mailConfig();
  if (!s) return server::storeErr(w, s.error());
  boost::json::object o;
  o["configured"] = s->configured();
  server::writeJSON(w, 200, boost::json::value(std::move(o)));
}

void MailApi::mailLog(http::Response& w, const http::Request&) {
  auto log = store_.MailLog(200);
  if (!log) return server::storeErr(w, log.error());
  server::writeJSON(w, 200, *log);
}

void MailApi::retryMail(http::Response& w, const http::Request& r) {
  auto id = server::pathID(w, r, "id");
  if (!id) return;
  // The retry comes first, so the job read afterwards shows its state after the retry.
  if (auto retried = store_.RetryMail(*id); !retried) return server::storeErr(w, retried.error());
  auto job = store_.GetMail(*id);
  if (!job) return server::storeErr(w, job.error());
  server::writeJSON(w, 200, *job);
}

}  // namespace tvn
