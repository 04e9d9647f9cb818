/*
 * Defines the error values for test tasks and known issues, each a code with an English message
 * and, where a limit is given as a parameter, its number.
 */
#include "store/testing/codes.h"

namespace tvn::errs {

using apierr::New;

// Task::Clean returns this for an empty title and for one that is too long. The limit also stands
// in kTitleMax, so message, parameter and constant must change together.
const apierr::Error taskTitleRequired =
    New("task.titleRequired", "title required (max 200 characters)", {{"max", std::int64_t{200}}});
const apierr::Error taskTooLong = New("task.tooLong", "description, steps or audience too long");
const apierr::Error taskDateInvalid =
    New("task.dateInvalid", "dates must be YYYY-MM-DD and starts_on <= ends_on");
const apierr::Error taskStartURLInvalid =
    New("task.startURLInvalid",
        "start_url must be a path (/…) or an address on one of the project's origins");
const apierr::Error taskResultInvalid =
    New("task.resultInvalid", "result must be done, problem, skipped or open");
const apierr::Error taskHasResults =
    New("task.hasResults", "the task has feedback from testers – archive it instead");
const apierr::Error taskUnknown = New("task.unknown", "this test task is not available");
const apierr::Error knownCommentTooLong =
    New("known.commentTooLong", "comment too long (max 1000 characters)",
        {{"max", std::int64_t{1000}}});

}  // namespace tvn::errs
