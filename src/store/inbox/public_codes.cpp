/*
 * Defines the errors for rejected tester-facing ticket fields, each carrying its limit as "max"
 * beside the message.
 */
#include "store/inbox/codes.h"

namespace tvn::errs {

using apierr::New;

// patchPublic returns this for an overlong title too, even on a hidden ticket.
const apierr::Error ticketPublicTitleRequired =
    New("ticket.publicTitleRequired",
        "a public title is required while the ticket is visible to testers (max 200 characters)",
        {{"max", std::int64_t{200}}});
const apierr::Error ticketPublicDescriptionTooLong =
    New("ticket.publicDescriptionTooLong", "public description too long (max 2000 characters)",
        {{"max", std::int64_t{2000}}});
// Here max is the number of patterns, not their length.
const apierr::Error ticketPublicPathsInvalid = New(
    "ticket.publicPathsInvalid", "address patterns: at most 20, each a path up to 300 characters",
    {{"max", std::int64_t{20}}});

}  // namespace tvn::errs
