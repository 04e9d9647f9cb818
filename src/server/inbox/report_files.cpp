// A report's stored files: the screenshot as a download (with byte ranges)
// and the recording as stored, gzip bytes and all.
#include "server/core/report_files.h"

#include "base/files.h"
#include "http/file_answer.h"
#include "server/core/errors.h"
#include "server/core/respond.h"
#include "server/inbox/inbox_api.h"

namespace tvn {
using namespace server;

namespace {

// The media type of a screenshot by the extension of its stored name; "" for
// none of the three.
std::string_view screenshotType(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return "";
}

// The extension of the last path element's last ".", without the dot.
std::string_view extensionOf(std::string_view name) {
  if (auto slash = name.find_last_of('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  auto dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

void storedFileHeaders(http::Response& w) {
  w.header().set("Content-Security-Policy", "sandbox");
  w.header().set("Cache-Control", "private, max-age=3600");
}

}  // namespace

void InboxApi::reportScreenshot(http::Response& w, const http::Request& r) {
  auto rep = reportFromPath(w, r);
  if (!rep) return;
  const std::string_view ext = extensionOf(rep->screenshot);
  const std::string_view type = rep->screenshot.empty() ? "" : screenshotType(ext);
  std::string data;
  if (type.empty() ||
      readWholeFile(reportDir(cfg_.dataDir, rep->id) / ("screenshot." + std::string(ext)), data) !=
          FileRead::ok)
    return storeErr(w, errs::notFound);
  w.header().set("Content-Type", type);
  w.header().set("Content-Disposition",
                 "attachment; filename=\"" + rep->id + "." + std::string(ext) + "\"");
  storedFileHeaders(w);
  // No name and no modification time: ranges are answered, no Last-Modified is sent.
  http::serveContent(w, r, http::Content{data, type, "", std::nullopt});
}

void InboxApi::reportReplay(http::Response& w, const http::Request& r) {
  auto rep = reportFromPath(w, r);
  if (!rep) return;
  if (rep->replay.empty()) return storeErr(w, errs::notFound);
  std::string data;
  switch (readWholeFile(reportDir(cfg_.dataDir, rep->id) / "replay.json.gz", data)) {
    case FileRead::missing:
      return storeErr(w, errs::notFound);
    case FileRead::failed:
      return writeError(w, 500, errs::internalError);
    case FileRead::ok:
      break;
  }
  w.header().set("Content-Type", "application/json");
  w.header().set("Content-Encoding", "gzip");
  storedFileHeaders(w);
  w.header().set("Vary", "Accept-Encoding");
  w.writeHeader(200);
  w.write(data);
}

}  // namespace tvn
