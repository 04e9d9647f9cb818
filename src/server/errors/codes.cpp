/*
 * Defines the error objects that the error intake, source-map, bulk and release-note routes answer
 * with: a code, an English text and, for size and count limits, a "max" value for the client. No
 * HTTP status is given here; a handler passes it to writeError beside the error. The header must
 * stay included, since its extern declarations give these const objects the external linkage that
 * other files link against.
 */
#include "server/errors/codes.h"

namespace tvn::errs {

const apierr::Error featureDisabled =
    apierr::New("public.featureDisabled", "this feature is switched off for the project");
const apierr::Error tooManyErrors =
    apierr::New("error.tooMany", "too many error reports, try again later");
const apierr::Error errorTooLarge =
    apierr::New("report.tooLarge", "error report too large", {{"max", kErrorPartMaxBytes}});
const apierr::Error errorInvalid =
    apierr::New("error.invalid", "the part \"error\" is missing or its kind is unknown");
const apierr::Error mapInvalid =
    apierr::New("sourcemap.invalid", "not a valid source map (version 3, mappings, sources)");
const apierr::Error mapIndexUnsupported =
    apierr::New("sourcemap.indexMapUnsupported",
                "index maps with sections are not supported – upload the individual maps");
const apierr::Error mapBusy = apierr::New(
    "sourcemap.busy", "too many source maps being processed at the same time, try again shortly");
const apierr::Error mapTooLarge =
    apierr::New("sourcemap.tooLarge", "source map too large", {{"max", kMapTextMaxBytes}});
// Shares its code with mapTooLarge, so a client tells the two apart by text and "max": 104857600
// here, 62914560 there.
const apierr::Error mapUploadTooLarge =
    apierr::New("sourcemap.tooLarge", "upload too large", {{"max", kMapUploadMaxBytes}});
const apierr::Error mapTooMany =
    apierr::New("sourcemap.tooMany", "too many files in one upload", {{"max", kMapFilesMax}});
const apierr::Error mapReleaseRequired =
    apierr::New("sourcemap.releaseRequired", "release required (the value of Talvenor.setRelease)");
const apierr::Error mapNameInvalid =
    apierr::New("sourcemap.nameInvalid",
                "file name missing or invalid – send the path of the minified file as the "
                "multipart file name, e.g. /assets/app.js.map");
const apierr::Error mapNoFiles =
    apierr::New("sourcemap.noFiles", "no files in the upload (multipart field \"file\")");

const apierr::Error errorIDsRequired = apierr::New("common.invalidID", "ids required");
// The number is written out, while setReleaseNote checks against kReleaseNoteMax; a change of that
// limit has to be repeated here.
const apierr::Error releaseNoteTooLong =
    apierr::New("release.noteTooLong", "note too long", {{"max", std::int64_t(2000)}});

}  // namespace tvn::errs
