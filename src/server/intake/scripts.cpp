// The scripts that customer pages load: the widget, and on demand its
// screenshot tools and its recorder.
#include "http/router.h"
#include "server/intake/intake_api.h"

namespace tvn {

void IntakeApi::widgetFile(http::Response& w, const http::Request&, std::string_view name) {
  if (!cfg_.adminFS) return http::notFound(w);
  const embedded::File* file = nullptr;
  for (const embedded::File& f : *cfg_.adminFS)
    if (f.path == name) file = &f;
  if (!file) return http::notFound(w);
  w.header().set("Content-Type", "text/javascript; charset=utf-8");
  w.header().set("Cache-Control", "public, max-age=300");
  w.header().set("Access-Control-Allow-Origin", "*");
  // Customer pages load these from their own origin; the dashboard's policy
  // and framing rule mean nothing there.
  w.header().del("Content-Security-Policy");
  w.header().del("X-Frame-Options");
  w.writeHeader(200);
  w.write(file->data);
}

void IntakeApi::embedScript(http::Response& w, const http::Request& r) {
  widgetFile(w, r, "embed.js");
}

void IntakeApi::screenshotScript(http::Response& w, const http::Request& r) {
  widgetFile(w, r, "screenshot.js");
}

void IntakeApi::replayScript(http::Response& w, const http::Request& r) {
  widgetFile(w, r, "replay.js");
}

}  // namespace tvn
