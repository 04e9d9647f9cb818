// The public error endpoint: one automatic error report of the widget, checked,
// filtered, limited, grouped and recorded, with its recording kept as a file.
#include <re2/re2.h>

#include <boost/describe.hpp>
#include <boost/json/monotonic_resource.hpp>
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

// The form as read: the error part parsed and bound (its context points into
// doc) and the recording when one was kept. The document, up to 512 KiB of
// mostly small values read once, lives in an arena of the form's own: no
// allocation and free per value, and dropping it walks nothing. Whatever is
// kept past the request is copied out of it.
struct ErrorForm {
  boost::json::monotonic_resource arena;
  std::optional<boost::json::value> doc;
  std::optional<ErrorBody> in;
  std::optional<SpooledPart> replay;
};

// Reads the JSON part "error" into the form. False when refused (answered).
bool readErrorPart(http::Response& w, http::MultipartReader& parts, ErrorForm& form) {
  std::string text;
  if (!parts.readPart(text, errs::kErrorPartMaxBytes + 1) ||
      text.size() > static_cast<std::size_t>(errs::kErrorPartMaxBytes)) {
    writeError(w, 413, errs::errorTooLarge);
    return false;
  }
  auto value = json::parseWhole(text, boost::json::storage_ptr(&form.arena));
  if (!value) {
    writeInvalidJSON(w, value.error());
    return false;
  }
  form.in.reset();
  form.doc.emplace(std::move(*value));
  ErrorBody parsed;
  if (auto bound = json::bind(*form.doc, parsed); !bound) {
    writeInvalidJSON(w, bound.error());
    return false;
  }
  form.in = std::move(parsed);
  return true;
}

// Reads the parts of the form; a large recording is spooled into spool as it
// arrives. False when the upload was refused (answered).
bool readErrorForm(http::Response& w, OpenUpload& upload, UploadDir& spool, bool replayAllowed,
                   ErrorForm& form) {
  http::MultipartReader parts(upload.body, upload.boundary);
  PartSpooler spooler(parts, spool);
  return eachPart(w, upload.body, parts, [&](const std::string& name) {
    if (name == "error") return readErrorPart(w, parts, form);
    if (name == "replay" && replayAllowed) {
      // A recording that is too large or cannot be spooled is left out; a
      // broken body fails at the next part.
      auto read = spooler.read(errs::kErrorReplayMaxBytes);
      if (read) {
        form.replay = std::move(*read);
      } else if (read.error().kind == PartFailure::file) {
        log::printf("error recording: {}", read.error().error.text());
      }
    }
    return true;
  });
}

// The occurrence's texts as they are filtered, grouped and kept.
struct ErrorTexts {
  std::string message;    // cut to 2000 characters
  std::string stack;      // addresses redacted, cut to 8000 characters
  std::string source;     // the script's address, redacted
  std::string ownOrigin;  // this server's origin as the widget reached it
};

ErrorTexts errorTexts(const ErrorBody& e, const http::Request& r, const TrustedProxies& proxies) {
  return ErrorTexts{truncateText(e.message, 2000), truncateText(redactStackURLs(e.stack), 8000),
                    redactStackURLs(e.source),
                    std::string(secureRequest(r, proxies) ? "https://" : "http://") +
                        std::string(r.header("Host"))};
}

// Whether the project's options drop the occurrence: a console message or a
// request it does not capture, or one of its ignore patterns.
bool droppedByOptions(const ErrorOptions& opts, const ErrorBody& e, const ErrorTexts& t) {
  const bool isRequest = e.kind == "request";
  if (e.kind == "console" && !opts.console) return true;
  if (isRequest) {
    if (!e.request || !opts.requests) return true;
    const std::int64_t st = e.request->status;
    if ((st >= 400 && st <= 499 && !opts.requests_4xx) || (st >= 1 && st <= 399)) return true;
  }
  const std::string rawRequestURL = isRequest ? e.request->url : std::string();
  return Ignored(opts, t.message, {t.stack, t.source, rawRequestURL});
}

// Whether this server's own pages threw the error: its top frame or its
// script comes from the origin the widget reached or the public address.
bool fromOwnPages(const std::vector<fingerprint::Frame>& frames, const ErrorTexts& t,
                  std::string_view instance) {
  auto ownHost = [&](std::string_view origin) {
    return !origin.empty() && (origin == t.ownOrigin || origin == instance);
  };
  if (!frames.empty() && ownHost(originOf(frames.front().file))) return true;
  return ownHost(originOf(t.source));
}

// A request error's request as kept: cut to size, its request ID cleaned.
ErrorRequestBody keptRequest(const ErrorRequestBody& sent, bool requestIDs) {
  ErrorRequestBody req;
  req.method = truncate(sent.method, 16);
  req.url = truncate(sent.url, 2048);
  req.status = within(sent.status, 999);
  req.rid = cleanRequestID(sent.rid, "x-request-id", requestIDs).first;
  return req;
}

// What the occurrence is grouped by.
fingerprint::ErrorInput groupingInput(const ErrorBody& e, const ErrorTexts& t,
                                      const std::optional<ErrorRequestBody>& req) {
  fingerprint::ErrorInput fin;
  if (req) {
    fin.method = req->method;
    fin.url = req->url;
    fin.status = req->status;
  }
  fin.kind = e.kind;
  fin.message = t.message;
  fin.stack = t.stack;
  fin.source = t.source;
  fin.line = e.line;
  fin.page_origin = originOf(e.url);
  fin.own_origin = t.ownOrigin;
  return fin;
}

// Groups the occurrence by its raw stack or, when the release's source maps
// resolve its frames to another group, by the mapped one with the raw one
// after it. Sets the record's fingerprints, title and culprit.
void groupOccurrence(ErrorRecord& rec, Symbolicator& symbols, const std::vector<SourceMap>* maps,
                     const fingerprint::ErrorInput& fin, const fingerprint::Grouping& raw,
                     const std::vector<fingerprint::Frame>& frames) {
  rec.fingerprints = {raw.fingerprint};
  std::string title = raw.title, culprit = raw.culprit;
  if (maps && !maps->empty()) {
    std::vector<fingerprint::Frame> own = frames;
    if (own.empty() && !fin.source.empty())
      own.push_back(fingerprint::Frame{"", fin.source, fin.line, 0});
    auto resolver = symbols.frameResolver(*maps, own);
    const fingerprint::Grouping mapped = fingerprint::Compute(fin, resolver);
    if (mapped.fingerprint != raw.fingerprint) {
      rec.fingerprints = {mapped.fingerprint, raw.fingerprint};
      rec.resolved = true;
      title = mapped.title;
      culprit = mapped.culprit;
    }
  }
  rec.title = truncate(title, 300);
  rec.culprit = truncate(culprit, 300);
}

// The key the occurrence counts its user by: the verified identity, else the
// tester key, else the page session; "" when there is none. An identity that
// fails its check is dropped from the error.
std::string userKeyOf(const Project& project, ErrorBody& e) {
  VerifiedIdentity who = verifyIdentity(project, e.user.id, e.user.email, e.user.signature);
  if (who.id.empty()) e.user = UserBody{};
  const std::string pid = std::to_string(project.id);
  if (!e.user.id.empty()) return hashKey({pid, "id", e.user.id});
  if (validTesterKey(e.tester_key)) return hashKey({pid, "t", e.tester_key});
  if (!e.session.empty()) {
    const std::string session = truncate(e.session, 64);
    return hashKey({pid, "s", session});
  }
  return "";
}

// The example as stored, its fields cut to size. A request error without a
// message is named by its request.
ErrorEvent eventOf(const ErrorBody& e, const ErrorTexts& t,
                   const std::optional<ErrorRequestBody>& req, std::string release,
                   std::string context, const http::Request& r) {
  ErrorEvent ev;
  ev.release = std::move(release);
  ev.message = t.message;
  if (ev.message.empty() && req)
    ev.message = req->method + " " + req->url + " → " + std::to_string(req->status);
  ev.stack = t.stack;
  ev.page_url = truncate(redactPageURL(e.url), 2048);
  ev.page_title = truncate(e.title, 300);
  ev.user_agent = truncate(r.header("User-Agent"), 512);
  ev.viewport_width = within(e.viewport_width, 100000);
  ev.viewport_height = within(e.viewport_height, 100000);
  ev.language = truncate(e.language, 35);
  ev.identify =
      Identity{truncate(e.user.id, 200), truncate(e.user.name, 200), truncate(e.user.email, 254)};
  ev.request = RawJSON{req ? json::write(*req) : std::string()};
  ev.context = RawJSON{std::move(context)};
  return ev;
}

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
  auto upload = intake_.openUpload(w, r, project->key, kErrorBodyMax);
  if (!upload) return;

  // A large recording goes to a temporary file beside the occurrence
  // directories as it arrives, so a stalled upload holds little memory.
  UploadDir spool(errorDir(cfg_.dataDir, 0).parent_path(), false);
  ErrorForm form;
  if (!readErrorForm(w, *upload, spool, project->replay, form)) return;
  if (!form.in || !knownKind(form.in->kind)) return writeError(w, 400, errs::errorInvalid);
  ErrorBody& e = *form.in;

  const ErrorTexts texts = errorTexts(e, r, cfg_.trustedProxies);
  if (droppedByOptions(project->error_options, e, texts)) return w.writeHeader(204);
  const std::vector<fingerprint::Frame> frames = fingerprint::ParseStack(texts.stack);
  if (fromOwnPages(frames, texts, originOf(core_.publicBase()))) return w.writeHeader(204);
  static const boost::json::value kAbsent;
  auto context = cleanContext(e.context ? *e.context : kAbsent, project->features.request_ids,
                              project->features.traceparent);
  if (!context) return writeError(w, 400, context.error());

  const bool isRequest = e.kind == "request";
  std::optional<ErrorRequestBody> request;
  if (isRequest) request = keptRequest(*e.request, project->features.request_ids);
  const fingerprint::ErrorInput fin = groupingInput(e, texts, request);
  const fingerprint::Grouping raw = fingerprint::Compute(fin);
  ErrorRecord rec;
  rec.project_id = project->id;
  rec.kind = e.kind;
  const std::string release = truncate(e.release, 200);
  auto maps = isRequest ? nullptr : releaseMaps_.get(*project, release);
  groupOccurrence(rec, core_.symbols(), maps.get(), fin, raw, frames);
  rec.user_key = userKeyOf(*project, e);
  rec.event = eventOf(e, texts, request, release, std::move(*context), r);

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
  if (form.replay && !form.replay->empty())
    storeRecording(intake_.scanSlots(), store_, cfg_.dataDir, *form.replay, spool,
                   recorded->event_id);
  w.writeHeader(204);
}

}  // namespace tvn
