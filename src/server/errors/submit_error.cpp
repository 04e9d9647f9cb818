// The public error endpoint: one automatic error report of the widget, checked,
// filtered, limited, grouped and recorded, with its recording kept as a file.
#include <re2/re2.h>

#include <boost/describe.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/url_ref.h"
#include "base/utf8.h"
#include "context/clean.h"
#include "fingerprint/compute.h"
#include "fingerprint/stack.h"
#include "http/multipart.h"
#include "json/bind.h"
#include "json/read.h"
#include "json/write.h"
#include "recording/scan.h"
#include "server/core/client_ip.h"
#include "server/core/error_files.h"
#include "server/core/errors.h"
#include "server/core/respond.h"
#include "server/errors/codes.h"
#include "server/errors/errors_api.h"
#include "server/intake/codes.h"
#include "server/intake/report_clean.h"
#include "server/intake/spooled_part.h"
#include "server/intake/tester.h"
#include "server/intake/upload.h"
#include "server/projects/identify.h"
#include "store/errors/codes.h"

namespace tvn {
using namespace server;

namespace {

// 5 MiB of recording, 512 KiB of error part and 64 KiB of framing.
constexpr std::uint64_t kErrorBodyMax = 5832704;
constexpr int kSenderLimit = 60;
constexpr int kProjectLimit = 3000;
constexpr int kGroupLimit = 120;

struct ErrorRequestBody {
  std::string method;
  std::string url;
  std::int64_t status = 0;
  std::string rid;
};
BOOST_DESCRIBE_STRUCT(ErrorRequestBody, (), (method, url, status, rid))
TVN_JSON_OMIT_EMPTY(ErrorRequestBody, rid)

struct ErrorBody {
  std::string kind;
  std::string message;
  std::string stack;
  std::string source;
  std::int64_t line = 0;
  std::optional<ErrorRequestBody> request;
  std::string url;
  std::string title;
  std::string release;
  UserBody user;
  std::string tester_key;
  std::string session;
  std::int64_t viewport_width = 0;
  std::int64_t viewport_height = 0;
  std::string language;
  const boost::json::value* context = nullptr;  // inside the parsed part; null when absent
};
BOOST_DESCRIBE_STRUCT(ErrorBody, (),
                      (kind, message, stack, source, line, request, url, title, release, user,
                       tester_key, session, viewport_width, viewport_height, language, context))

bool knownKind(std::string_view k) {
  return k == "error" || k == "rejection" || k == "request" || k == "console";
}

std::int64_t within(std::int64_t v, std::int64_t max) { return v >= 0 && v <= max ? v : 0; }

// Checks a kept recording and stores it with the occurrence; a failure only
// leaves the occurrence without it.
void storeRecording(ScanSlots& slots, Store& store, const std::filesystem::path& dataDir,
                    SpooledPart& replay, UploadDir& spool, std::int64_t eventID) {
  PartInput upload(replay);
  TempOutput compressed(spool);
  auto scanned =
      scanReplay(slots, upload, replay.size(), replay.head(), compressed, kErrorReplayLimit);
  if (compressed.error())
    log::printf("error {}: recording: {}", eventID, compressed.error()->text());
  if (!scanned || compressed.error()) return;  // the occurrence stays without its recording
  const std::filesystem::path dir = errorDir(dataDir, eventID);
  const std::filesystem::path dest = dir / "replay.json.gz";
  std::uint64_t size = 0;
  Result<void> stored = makePrivateDirs(dir);
  if (stored && scanned->gzip) {
    size = replay.size();
    stored = replay.storeAs(dest);
  } else if (stored) {
    if (!compressed.file()) return;
    size = compressed.file()->size();
    stored = compressed.file()->commit(dest);
  }
  if (!stored) {
    log::printf("error {}: recording: {}", eventID, stored.error().text());
    return;
  }
  if (auto set = store.SetEventReplay(eventID, "replay.json.gz", scanned->start, scanned->end,
                                      static_cast<std::int64_t>(size));
      !set)
    log::printf("error {}: recording: {}", eventID, set.error().text());
}

}  // namespace

std::string originOf(std::string_view address) {
  auto u = store::parseURLRef(address);
  if (!u || u->scheme.empty() || u->host.empty()) return "";
  std::string host = u->bracketed ? "[" + u->host + "]" : u->host;
  std::string out = u->scheme + "://" + host;
  if (u->portColon && !u->port.empty()) out += ":" + u->port;
  return out;
}

bool Ignored(const ErrorOptions& options, std::string_view message,
             const std::vector<std::string_view>& more) {
  std::string joined;
  for (std::string_view t : more) joined += t;
  if (utf8::trimSpace(message) == "Script error." && utf8::trimSpace(joined).empty()) return true;
  std::string text = utf8::lower(message);
  for (std::string_view t : more) {
    text += '\n';
    text += utf8::lower(t);
  }
  for (const std::string& p : options.ignore)
    if (!p.empty() && text.find(utf8::lower(p)) != std::string::npos) return true;
  return false;
}

void ErrorsApi::submitError(http::Response& w, const http::Request& r) {
  auto project = intake_.publicProject(w, r);
  if (!project) return;
  if (!project->features.error_capture) return writeError(w, 404, errs::featureDisabled);

  const TimePoint now = core_.now();
  const std::string ip = limitIP(r, cfg_.trustedProxies);
  if (!errSender_.allow(ip + "|" + project->key, now, kSenderLimit) ||
      !errProject_.allow(project->key, now, kProjectLimit))
    return writeError(w, 429, errs::tooManyErrors);

  auto lease = intake_.beginUpload(w, r, project->key);
  if (!lease) return;
  r.body->limit(kErrorBodyMax);
  RateReader body(*r.body, core_.clock());

  http::MediaType type = http::parseMediaType(r.header("Content-Type"));
  if (type.type != "multipart/form-data") return writeError(w, 415, errs::multipartRequired);
  auto boundary = type.params.find("boundary");
  if (!type.paramsValid || boundary == type.params.end() || boundary->second.empty())
    return writeError(w, 400, errs::reportInvalid);

  boost::json::value doc;  // the error part as parsed; `in` points into it
  std::optional<ErrorBody> in;
  // A large recording goes to a temporary file beside the occurrence
  // directories as it arrives, so a stalled upload holds little memory.
  UploadDir spool(errorDir(cfg_.dataDir, 0).parent_path(), false);
  std::optional<SpooledPart> replay;
  http::MultipartReader parts(body, boundary->second);
  PartSpooler spooler(parts, spool);
  for (;;) {
    auto part = parts.next();
    if (!part) return uploadErr(w, body);
    if (!*part) break;
    const std::string& name = (*part)->formName;
    if (name == "error") {
      std::string text;
      if (!parts.readPart(text, errs::kErrorPartMaxBytes + 1) ||
          text.size() > static_cast<std::size_t>(errs::kErrorPartMaxBytes))
        return writeError(w, 413, errs::errorTooLarge);
      auto value = json::parseWhole(text);
      if (!value) return writeInvalidJSON(w, value.error());
      in.reset();
      doc = std::move(*value);
      ErrorBody parsed;
      if (auto bound = json::bind(doc, parsed); !bound) return writeInvalidJSON(w, bound.error());
      in = std::move(parsed);
    } else if (name == "replay" && project->replay) {
      // A recording that is too large or cannot be spooled is left out; a
      // broken body fails at the next part.
      auto read = spooler.read(errs::kErrorReplayMaxBytes);
      if (read) {
        replay = std::move(*read);
      } else if (read.error().kind == PartFailure::file) {
        log::printf("error recording: {}", read.error().error.text());
      }
    }
  }
  if (!in || !knownKind(in->kind)) return writeError(w, 400, errs::errorInvalid);
  ErrorBody& e = *in;
  const bool isRequest = e.kind == "request";

  const std::string message = truncateText(e.message, 2000);
  const std::string stack = truncateText(redactStackURLs(e.stack), 8000);
  const std::string source = redactStackURLs(e.source);
  const std::string ownOrigin =
      std::string(secureRequest(r, cfg_.trustedProxies) ? "https://" : "http://") +
      std::string(r.header("Host"));

  const ErrorOptions& opts = project->error_options;
  if (e.kind == "console" && !opts.console) return w.writeHeader(204);
  if (isRequest) {
    if (!e.request || !opts.requests) return w.writeHeader(204);
    const std::int64_t st = e.request->status;
    if ((st >= 400 && st <= 499 && !opts.requests_4xx) || (st >= 1 && st <= 399))
      return w.writeHeader(204);
  }
  const std::string rawRequestURL = isRequest ? e.request->url : std::string();
  if (Ignored(opts, message, {stack, source, rawRequestURL})) return w.writeHeader(204);

  const std::string instance = originOf(core_.publicBase());
  auto ownHost = [&](std::string_view origin) {
    return !origin.empty() && (origin == ownOrigin || origin == instance);
  };
  std::vector<fingerprint::Frame> frames = fingerprint::ParseStack(stack);
  if (!frames.empty() && ownHost(originOf(frames.front().file))) return w.writeHeader(204);
  if (ownHost(originOf(source))) return w.writeHeader(204);

  static const boost::json::value kAbsent;
  auto context = cleanContext(e.context ? *e.context : kAbsent, project->features.request_ids,
                              project->features.traceparent);
  if (!context) return writeError(w, 400, context.error());

  std::string storedMessage = message;
  std::string requestJSON;
  fingerprint::ErrorInput fin;
  if (isRequest) {
    ErrorRequestBody req;
    req.method = truncate(e.request->method, 16);
    req.url = truncate(e.request->url, 2048);
    req.status = within(e.request->status, 999);
    req.rid = cleanRequestID(e.request->rid, "x-request-id", project->features.request_ids).first;
    requestJSON = json::write(req);
    if (storedMessage.empty())
      storedMessage = req.method + " " + req.url + " → " + std::to_string(req.status);
    fin.method = req.method;
    fin.url = req.url;
    fin.status = req.status;
  }
  fin.kind = e.kind;
  fin.message = message;
  fin.stack = stack;
  fin.source = source;
  fin.line = e.line;
  fin.page_origin = originOf(e.url);
  fin.own_origin = ownOrigin;
  const fingerprint::Grouping raw = fingerprint::Compute(fin);

  ErrorRecord rec;
  rec.project_id = project->id;
  rec.kind = e.kind;
  rec.fingerprints = {raw.fingerprint};
  std::string title = raw.title, culprit = raw.culprit;
  const std::string release = truncate(e.release, 200);
  Symbolicator& symbols = core_.symbols();
  if (auto maps = isRequest ? nullptr : releaseMaps_.get(*project, release);
      maps && !maps->empty()) {
    std::vector<fingerprint::Frame> own = frames;
    if (own.empty() && !source.empty()) own.push_back(fingerprint::Frame{"", source, e.line, 0});
    auto resolver = symbols.frameResolver(*maps, own);
    const fingerprint::Grouping mapped = fingerprint::Compute(fin, resolver);
    if (mapped.fingerprint != raw.fingerprint) {
      rec.fingerprints = {mapped.fingerprint, raw.fingerprint};
      rec.resolved = true;
      title = mapped.title;
      culprit = mapped.culprit;
    }
  }

  VerifiedIdentity who = verifyIdentity(*project, e.user.id, e.user.email, e.user.signature);
  if (who.id.empty()) e.user = UserBody{};
  const std::string pid = std::to_string(project->id);
  if (!e.user.id.empty()) {
    rec.user_key = hashKey({pid, "id", e.user.id});
  } else if (validTesterKey(e.tester_key)) {
    rec.user_key = hashKey({pid, "t", e.tester_key});
  } else if (!e.session.empty()) {
    const std::string session = truncate(e.session, 64);
    rec.user_key = hashKey({pid, "s", session});
  }

  ErrorEvent& ev = rec.event;
  ev.release = release;
  ev.message = storedMessage;
  ev.stack = stack;
  ev.page_url = truncate(redactPageURL(e.url), 2048);
  ev.page_title = truncate(e.title, 300);
  ev.user_agent = truncate(r.header("User-Agent"), 512);
  ev.viewport_width = within(e.viewport_width, 100000);
  ev.viewport_height = within(e.viewport_height, 100000);
  ev.language = truncate(e.language, 35);
  ev.identify =
      Identity{truncate(e.user.id, 200), truncate(e.user.name, 200), truncate(e.user.email, 254)};
  ev.request = RawJSON{requestJSON};
  ev.context = RawJSON{std::move(*context)};
  rec.title = truncate(title, 300);
  rec.culprit = truncate(culprit, 300);

  if (!errGroup_.allow(project->key + "|" + raw.fingerprint, now, kGroupLimit))
    return writeError(w, 429, errs::tooManyErrors);

  auto recorded = store_.RecordError(rec);
  if (!recorded) {
    if (apierr::Is(recorded.error(), errs::tooManyErrorGroups)) {
      log::printf("project {}: error group limit reached, new error dropped", project->id);
      return w.writeHeader(204);
    }
    return storeErr(w, recorded.error());
  }
  core_.removeErrorFiles(recorded->pruned);

  if (replay && !replay->empty())
    storeRecording(intake_.scanSlots(), store_, cfg_.dataDir, *replay, spool, recorded->event_id);
  w.writeHeader(204);
}

}  // namespace tvn
