/*
 * Defines the errors of the inbox routes, each a code, an English text and params carrying the
 * limit or the refused filter's name.
 */
#include "server/inbox/codes.h"

#include <string>

namespace tvn::errs {

using apierr::New;

apierr::Error filterInvalid(std::string_view param) {
  return New("report.filterInvalid", "invalid filter " + std::string(param),
             {{"filter", std::string(param)}});
}

// The text spells out 500, so it must change together with kBulkMax.
const apierr::Error bulkCount =
    New("report.bulkInvalid", "1 to 500 report ids required", {{"max", kBulkMax}});
const apierr::Error bulkBadID = New("report.bulkInvalid", "invalid report id", {{"max", kBulkMax}});
const apierr::Error bulkAction =
    New("report.bulkInvalid", "action must be status or delete", {{"max", kBulkMax}});
const apierr::Error replyTooLong =
    New("reply.tooLong", "reply too long", {{"max", kReplyMaxChars}});

}  // namespace tvn::errs
