/*
 * Checks inbox input before it is written: note text is trimmed first and measured afterwards, so
 * surrounding blanks do not count; a report list is checked for size alone.
 */
#include "store/inbox/input_checks.h"

#include "base/utf8.h"
#include "store/inbox/codes.h"

namespace tvn {

Result<std::string> checkNoteText(std::string_view text) {
  const std::string_view t = utf8::trimSpace(text);
  if (t.empty()) return Fail(errs::noteTextRequired);
  if (utf8::length(t) > kNoteTextMax) return Fail(errs::noteTooLong);
  return std::string(t);
}

Result<void> checkNewTicketReports(std::span<const std::string> reportIDs) {
  if (reportIDs.size() > kNewTicketReportsMax) return Fail(errs::ticketTooManyReports);
  return {};
}

}  // namespace tvn
