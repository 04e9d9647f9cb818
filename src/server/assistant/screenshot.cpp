// get_report_screenshot: the stored screenshot with the tester's markings
// drawn into the pixels, and one sentence naming the report and its markings.
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "context/clean.h"
#include "image/markings.h"
#include "server/assistant/assistant_api.h"
#include "server/assistant/codes.h"
#include "server/assistant/conventions.h"
#include "server/core/report_files.h"
#include "store/codes.h"
#include "store/reports/reports.h"

namespace tvn {

namespace bj = boost::json;

namespace {

// Expects the extension without its dot and in lower case. The empty result means an unsupported
// type, which screenshotImage turns into a not-found error.
std::string mediaTypeOf(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return "";
}

// Binary mode keeps the image bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives nullopt, while an empty one gives an empty string.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // Calling str() on the moved stream lets it hand over its buffer, which saves a second copy of a
  // large image.
  return std::move(out).str();
}

}  // namespace

// Takes just the extension from the stored name and rebuilds the path from the report's directory
// and the fixed name "screenshot". With "a/b.png" the extension is ".png", the type image/png and
// the file screenshot.png. The views point into report.screenshot, so the report must stay
// unchanged while they are in use.
Result<image::Rendered> AssistantApi::screenshotImage(const Report& report, bool markings) {
  std::string_view name = report.screenshot;
  std::string_view ext;
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  // A dot counts only after the last slash: "v1.2/shot" has no extension, so its type stays empty
  // and the call ends as not found.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    ext = name.substr(dot);
  const std::string type = mediaTypeOf(ext.empty() ? ext : ext.substr(1));
  // An empty data directory means the current working directory.
  auto bytes = readFile(reportDir(cfg_.dataDir.empty() ? "." : cfg_.dataDir, report.id) /
                        ("screenshot" + std::string(ext)));
  if (!bytes || type.empty()) return Fail(errs::notFound);
  // The bytes are moved into the renderer, so they must not be read afterwards. The render budget
  // is a member and thus shared by the calls on this object; a result marked busy carries no
  // usable picture and becomes an error of its own.
  auto shot = image::renderScreenshot(std::move(*bytes), type, markings, report.annotations.text,
                                      renderBudget_, kRenderWait);
  if (shot.busy) return Fail(errs::screenshotBusy);
  return shot;
}

// Checks run from cheap to costly: the form of the ID, the report, whether it has a screenshot,
// and then reading and rendering. report_id must be present and a string by now, as it is read
// without a fallback.
Result<mcp::ToolResult> AssistantApi::mcpGetScreenshot(const mcp::CallContext&,
                                                       const bj::object& args) {
  std::string_view id = args.at("report_id").get_string();
  // A missing or non-boolean value leaves the default, so the markings are drawn unless the caller
  // passes false.
  bool markings = true;
  if (const bj::value* m = args.if_contains("markings"); m && m->is_bool())
    markings = m->get_bool();
  if (!validReportID(id)) return Fail(assistant::toolText(errs::unknownReportID));
  auto report = store_.GetReport(id);
  if (!report) return Fail(assistant::toolError(report.error()));
  if (report->screenshot.empty()) return Fail(assistant::toolText(errs::reportNoScreenshot));
  auto shot = screenshotImage(*report, markings);
  if (!shot) return Fail(assistant::toolError(shot.error()));

  std::string text =
      "Screenshot of report " + report->id + " (page " + redactPageURL(report->page_url) + ").";
  // The summary is added even when the caller asked for no markings, so their texts are still
  // readable. The wording follows shot->drawn, what the renderer did, and not the request: two
  // entries a and b give "Markings drawn in: a; b."
  auto lines = image::annotationSummary(report->annotations.text);
  if (!lines.empty()) {
    text += shot->drawn ? " Markings drawn in: " : " Markings (not drawn in): ";
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "; " : "") + lines[i];
    text += ".";
  }
  return mcp::ToolResult{{mcp::Content::Image(std::move(shot->bytes), std::move(shot->mediaType)),
                          mcp::Content::Text(std::move(text))}};
}

// The trailing list names markings, the one argument the handler can do without. The lambda keeps
// this, so the object must outlive the server that holds the tool.
mcp::Tool AssistantApi::screenshotTool() {
  return {"get_report_screenshot",
          "",
          "Get the screenshot of a report as an image. By default the tester's markings "
          "(frames, arrows) are drawn in; texts of the markings are listed as text. "
          "Blacked-out areas are always black.",
          assistant::objectSchema(
              bj::object{{"report_id", assistant::property("string", "report ID")},
                         {"markings", assistant::property("boolean",
                                                          "draw the tester's markings into "
                                                          "the image (default true)",
                                                          true)}},
              {"markings"}),
          assistant::readAnnotations(),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpGetScreenshot(ctx, args);
          }};
}

}  // namespace tvn
