/*
 * Builds the error values that the public widget endpoints answer with. Each holds a code, a
 * message and sometimes params; the HTTP status is not part of it, since handlers pass that to
 * writeError beside the error. Refusals that are the same for every request are constants, while
 * the two that quote a value from the request are functions building a new error per call.
 */
#include "server/intake/codes.h"

#include <fmt/format.h>

namespace tvn::errs {

using apierr::New;

const apierr::Error projectUnknown = New("public.projectUnknown", "unknown project");
const apierr::Error multipartRequired =
    New("report.multipartRequired", "Content-Type must be multipart/form-data");
const apierr::Error reportInvalid = New("report.invalid", "invalid multipart body");
// Carries the same code as reportInvalid, so only the message tells the two apart.
const apierr::Error reportPartMissing = New("report.invalid", "the part \"report\" is missing");
const apierr::Error tooManyReports = New("report.tooMany", "too many reports, try again later");
const apierr::Error busySlots =
    New("report.busy", "too many reports at the same time, try again shortly");
const apierr::Error tooSlow = New("report.tooSlow", "the upload is too slow, try again");
const apierr::Error reportTooLarge =
    New("report.tooLarge", "report data too large", {{"max", kReportMaxBytes}});
const apierr::Error screenshotTooLarge =
    New("report.screenshotTooLarge", "screenshot too large", {{"max", kScreenshotMaxBytes}});
const apierr::Error replayPartTooLarge =
    New("report.replayTooLarge", "session replay too large", {{"max", kReplayPartMaxBytes}});
const apierr::Error replayDisabled =
    New("report.replayDisabled", "session replay is switched off for this project");
const apierr::Error screenshotType =
    New("report.screenshotType", "screenshot must be PNG, JPEG or WebP");
// Text and param are built from one constant, so both say 100 and change together.
const apierr::Error reporterNameRequired = New(
    "report.nameRequired", fmt::format("name required (max {} characters)", kReporterNameMaxChars),
    {{"max", kReporterNameMaxChars}});
const apierr::Error emailInvalid = New("report.emailInvalid", "invalid email address");
const apierr::Error commentRequired = New("report.commentRequired", "comment required");
const apierr::Error commentTooLong =
    New("report.commentTooLong", "comment too long", {{"max", kCommentMaxChars}});
// Here "max" is the number of shapes, not a size. Markings sent without a screenshot get this
// error too.
const apierr::Error annotationsInvalid = New(
    "report.annotationsInvalid",
    "annotations must be {width, height, shapes: [rect|arrow|text \u2026]} within the screenshot",
    {{"max", kMaxShapes}});
const apierr::Error annotateDisabled =
    New("report.annotateDisabled", "marking the screenshot is switched off for this project");
// The origin is empty when the request had no Origin header. The param holds its own copy of the
// text, so the error doesn't depend on the request's buffer.
apierr::Error originNotAllowed(std::string_view origin) {
  return New("public.originNotAllowed", "this origin is not allowed for the project",
             {{"origin", std::string(origin)}});
}
apierr::Error kindInvalid(std::string_view kind) {
  return New("report.kindInvalid", "kind must be bug, idea, question or praise",
             {{"kind", std::string(kind)}});
}

}  // namespace tvn::errs
