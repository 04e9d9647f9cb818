#include "store/inbox/codes.h"

namespace tvn::errs {

using apierr::New;

const apierr::Error statusInvalid =
    New("report.statusInvalid", "status must be new, done or discarded");
const apierr::Error noteNotOwn = New("note.notOwn", "only the author can change or delete a note");

}  // namespace tvn::errs
