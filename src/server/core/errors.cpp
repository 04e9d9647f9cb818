#include "server/core/errors.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace tvn::errs {

using apierr::New;

const apierr::Error internalError = New("common.internalError", "internal error");
const apierr::Error invalidID = New("common.invalidID", "invalid id");
const apierr::Error jsonRequired =
    New("common.jsonRequired", "Content-Type must be application/json");
const apierr::Error nameRequired = New("common.nameRequired", "name required");
const apierr::Error notFound = New("common.notFound", "not found");
const apierr::Error unknownRoute = New("common.unknownRoute", "unknown API route");

apierr::Error invalidJSON(std::string_view readerMessage) {
  return New("common.invalidJSON", fmt::format("invalid JSON: {}", readerMessage),
             {{"error", std::string(readerMessage)}});
}

const apierr::Error csrfMissing =
    New("auth.csrfMissing", "missing X-TVN-CSRF header", {{"header", "X-TVN-CSRF"}});
const apierr::Error authRequired = New("auth.required", "authentication required");
const apierr::Error sessionRequired = New("auth.sessionRequired", "sign-in required");
const apierr::Error tokenReadOnly = New("auth.tokenReadOnly", "token is read-only");
const apierr::Error tooManyAttempts =
    New("auth.tooManyAttempts", "too many failed attempts, try again later");
const apierr::Error invalidCredentials =
    New("auth.invalidCredentials", "invalid username or password");
const apierr::Error wrongPassword = New("auth.wrongPassword", "current password is wrong");
const apierr::Error passwordTooShort =
    New("auth.passwordTooShort",
        fmt::format("password must have at least {} characters", kPasswordMinChars),
        {{"min", kPasswordMinChars}});
const apierr::Error passwordTooLong = New(
    "auth.passwordTooLong", fmt::format("password must have at most {} bytes", kPasswordMaxBytes),
    {{"max", kPasswordMaxBytes}});
const apierr::Error setupDone = New("auth.setupDone", "setup already done");
const apierr::Error setupTokenInvalid =
    New("setup.tokenInvalid", "the setup token (TVN_SETUP_TOKEN) is missing or wrong");
const apierr::Error usernameRequired =
    New("user.usernameRequired", fmt::format("username required (max {} chars)", kUsernameMaxChars),
        {{"max", kUsernameMaxChars}});
const apierr::Error usernameTaken = New("user.usernameTaken", "username already exists");
const apierr::Error userLastAccount = New("user.lastAccount", "the last account cannot be deleted");
const apierr::Error userDeleteSelf = New("user.deleteSelf", "you cannot delete your own account");
const apierr::Error secretKeyFileInvalid =
    New("secret.keyFileInvalid", "data/secret.key is too short or damaged",
        {{"min", kSecretKeyMinBytes}});
const apierr::Error secretUndecryptable = New(
    "secret.undecryptable",
    "stored secret cannot be decrypted \u2013 was TVN_ENCRYPTION_KEY or data/secret.key changed?");

const apierr::Error projectNameRequired = New(
    "project.nameRequired", fmt::format("name required (max {} characters)", kProjectNameMaxChars),
    {{"max", kProjectNameMaxChars}});
const apierr::Error projectNameTaken =
    New("project.nameTaken", "a project with this name already exists");
const apierr::Error tooManyOrigins =
    New("project.tooManyOrigins", fmt::format("at most {} origins", kMaxOrigins),
        {{"max", kMaxOrigins}});
const apierr::Error buttonTextTooLong =
    New("project.buttonTextTooLong",
        fmt::format("button_text may have at most {} characters", kButtonTextMaxChars),
        {{"max", kButtonTextMaxChars}});
const apierr::Error tooManyRequestHeaders =
    New("project.tooManyRequestHeaders", fmt::format("at most {} headers", kMaxRequestHeaders),
        {{"max", kMaxRequestHeaders}});
const apierr::Error logLinkInvalid =
    New("project.logLinkInvalid", "log_link must be an http(s) URL containing {id}");
const apierr::Error errorSampleInvalid =
    New("project.errorSampleInvalid", "sample_rate must be between 1 and 100");
const apierr::Error errorMaxInvalid =
    New("project.errorMaxInvalid",
        fmt::format("max_per_session must be between 1 and {}", kErrorMaxPerSession),
        {{"max", kErrorMaxPerSession}});
const apierr::Error errorIgnoreTooLong =
    New("project.errorIgnoreInvalid", "ignore patterns are too long",
        {{"max", kIgnorePatternMaxChars}});
const apierr::Error errorIgnoreTooMany =
    New("project.errorIgnoreInvalid", "too many ignore patterns", {{"max", kMaxIgnorePatterns}});
const apierr::Error sourcemapKeepInvalid =
    New("project.sourcemapKeepInvalid",
        fmt::format("sourcemap_keep must be between 0 and {}", kSourcemapKeepMax),
        {{"max", kSourcemapKeepMax}});
const apierr::Error retentionInvalid =
    New("project.retentionInvalid",
        fmt::format("retention_days must be between 0 and {}", kRetentionDaysMax),
        {{"max", kRetentionDaysMax}});

apierr::Error originInvalid(std::string_view origin) {
  return New("project.originInvalid",
             fmt::format("invalid origin {} (expected scheme://host[:port], e.g. "
                         "https://example.com)",
                         quoteGo(origin)),
             {{"origin", std::string(origin)}});
}

apierr::Error positionInvalid(std::string_view position) {
  return New("project.positionInvalid", "button_position must be bottom-right or bottom-left",
             {{"position", std::string(position)}});
}

apierr::Error colorInvalid(std::string_view color) {
  return New("project.colorInvalid", "button_color must be a hex color like #7c5cff",
             {{"color", std::string(color)}});
}

apierr::Error requestHeaderInvalid(std::string_view header) {
  return New("project.requestHeaderInvalid", fmt::format("invalid header name {}", quoteGo(header)),
             {{"header", std::string(header)}});
}

apierr::Error featureUnknown(std::string_view feature) {
  return New("project.featureUnknown", fmt::format("unknown feature {}", quoteGo(feature)),
             {{"feature", std::string(feature)}});
}

const apierr::Error projectUnknown = New("public.projectUnknown", "unknown project");
const apierr::Error multipartRequired =
    New("report.multipartRequired", "Content-Type must be multipart/form-data");
const apierr::Error reportInvalid = New("report.invalid", "invalid multipart body");
const apierr::Error reportPartMissing = New("report.invalid", "the part \"report\" is missing");
const apierr::Error tooManyReports = New("report.tooMany", "too many reports, try again later");
const apierr::Error busySlots =
    New("report.busy", "too many reports at the same time, try again shortly");
const apierr::Error busyScan =
    New("report.busy", "too many reports at the same time, try again shortly");
const apierr::Error tooSlow = New("report.tooSlow", "the upload is too slow, try again");
const apierr::Error reportTooLarge =
    New("report.tooLarge", "report data too large", {{"max", kReportMaxBytes}});
const apierr::Error screenshotTooLarge =
    New("report.screenshotTooLarge", "screenshot too large", {{"max", kScreenshotMaxBytes}});
const apierr::Error replayPartTooLarge =
    New("report.replayTooLarge", "session replay too large", {{"max", kReplayPartMaxBytes}});
const apierr::Error replayTooLarge =
    New("report.replayTooLarge", "session replay too large", {{"max", kReplayUnpackedMaxBytes}});
const apierr::Error replayDisabled =
    New("report.replayDisabled", "session replay is switched off for this project");
const apierr::Error replayInvalid =
    New("report.replayInvalid",
        "session replay must be a JSON array of rrweb events with type and timestamp, including "
        "a full snapshot");
const apierr::Error screenshotType =
    New("report.screenshotType", "screenshot must be PNG, JPEG or WebP");
const apierr::Error reporterNameRequired = New(
    "report.nameRequired", fmt::format("name required (max {} characters)", kReporterNameMaxChars),
    {{"max", kReporterNameMaxChars}});
const apierr::Error emailInvalid = New("report.emailInvalid", "invalid email address");
const apierr::Error commentRequired = New("report.commentRequired", "comment required");
const apierr::Error commentTooLong =
    New("report.commentTooLong", "comment too long", {{"max", kCommentMaxChars}});
const apierr::Error contextNotObject =
    New("report.contextInvalid", "context must be a JSON object");
const apierr::Error annotationsInvalid = New(
    "report.annotationsInvalid",
    "annotations must be {width, height, shapes: [rect|arrow|text \u2026]} within the screenshot",
    {{"max", kMaxShapes}});
const apierr::Error annotateDisabled =
    New("report.annotateDisabled", "marking the screenshot is switched off for this project");

apierr::Error originNotAllowed(std::string_view origin) {
  return New("public.originNotAllowed", "this origin is not allowed for the project",
             {{"origin", std::string(origin)}});
}

apierr::Error kindInvalid(std::string_view kind) {
  return New("report.kindInvalid", "kind must be bug, idea, question or praise",
             {{"kind", std::string(kind)}});
}

apierr::Error contextInvalid(std::string_view readerMessage) {
  return New("report.contextInvalid", fmt::format("invalid context: {}", readerMessage));
}

}  // namespace tvn::errs
