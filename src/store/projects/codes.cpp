/*
 * Builds the errors that a project's checks return, each from a code, an English message and, for
 * many, params holding the limit or the rejected value. Errors with fixed content are constants,
 * while those that carry the caller's input are functions that build a new error per call.
 * Messages and params draw on the same limit constants, so changing a limit changes both.
 */
#include "store/projects/codes.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace tvn::errs {

using apierr::New;

// These constants are built during static initialisation, whose order across source files is not
// fixed, so initialisers of globals elsewhere must not read them.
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
// The bounds 1 and 100 are written out here and again in ErrorOptions::Clean; change them
// together.
const apierr::Error errorSampleInvalid =
    New("project.errorSampleInvalid", "sample_rate must be between 1 and 100");
const apierr::Error errorMaxInvalid =
    New("project.errorMaxInvalid",
        fmt::format("max_per_session must be between 1 and {}", kErrorMaxPerSession),
        {{"max", kErrorMaxPerSession}});
// Shares its code with errorIgnoreTooMany, so a client can tell the two apart only by the message
// or by max, 200 here and 50 there.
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
// The message holds the quoted entry, the params the raw one, copied so that the error does not
// depend on the caller's view.
apierr::Error originInvalid(std::string_view origin) {
  return New("project.originInvalid",
             fmt::format("invalid origin {} (expected scheme://host[:port], e.g. "
                         "https://example.com)",
                         quoteGo(origin)),
             {{"origin", std::string(origin)}});
}
// The rejected value travels in the params only, not in the message.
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
// Features::Merge returns this for a name that matches none of its members.
apierr::Error featureUnknown(std::string_view feature) {
  return New("project.featureUnknown", fmt::format("unknown feature {}", quoteGo(feature)),
             {{"feature", std::string(feature)}});
}

}  // namespace tvn::errs
