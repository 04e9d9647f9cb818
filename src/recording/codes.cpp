/*
 * Defines the errors that a recording check returns when it refuses an upload.
 */
#include "recording/codes.h"

namespace tvn::recording {

using apierr::New;

// max names kUnpackedMaxBytes even when scanReplay ran with a lower limit.
const apierr::Error tooLarge =
    New("report.replayTooLarge", "session replay too large", {{"max", kUnpackedMaxBytes}});
const apierr::Error invalid =
    New("report.replayInvalid",
        "session replay must be a JSON array of rrweb events with type and timestamp, including "
        "a full snapshot");
const apierr::Error busy =
    New("report.busy", "too many reports at the same time, try again shortly");

}  // namespace tvn::recording
