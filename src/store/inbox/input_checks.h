#pragma once
// The inbox's input rules that a dashboard handler and an assistant tool both
// apply before they write, so that each rule is written once. The ticket
// fields themselves are checked by the ticket operations (ticket_write.cpp).
// Each check answers with the inbox's code; a tool that words an answer its
// own way maps the code to its text.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tvn {

inline constexpr std::size_t kNoteTextMax = 10000;
inline constexpr std::size_t kNewTicketReportsMax = 500;

// A note's or a ticket comment's text, trimmed; errs::noteTextRequired when
// blank, errs::noteTooLong past kNoteTextMax code points.
[[nodiscard]] Result<std::string> checkNoteText(std::string_view text);

// The reports a new ticket is made from: at most kNewTicketReportsMax
// (errs::ticketTooManyReports).
[[nodiscard]] Result<void> checkNewTicketReports(std::span<const std::string> reportIDs);

}  // namespace tvn
