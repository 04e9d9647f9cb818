/*
 * Defines the error values for report status and note input. The too-long error takes its "max"
 * parameter from kNoteTextMax, the constant checkNoteText compares with.
 */
#include "store/inbox/codes.h"

#include "store/inbox/input_checks.h"

namespace tvn::errs {

using apierr::New;

const apierr::Error statusInvalid =
    New("report.statusInvalid", "status must be new, done or discarded");
const apierr::Error noteNotOwn = New("note.notOwn", "only the author can change or delete a note");
const apierr::Error noteTextRequired = New("note.textRequired", "text required");
const apierr::Error noteTooLong =
    New("note.tooLong", "text too long", {{"max", static_cast<std::int64_t>(kNoteTextMax)}});

}  // namespace tvn::errs
