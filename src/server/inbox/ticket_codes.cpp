/*
 * Builds the error for a refused ticket filter, with the parameter's name in its message and
 * details.
 */
#include "server/inbox/ticket_codes.h"

#include <cstdint>
#include <string>

namespace tvn::errs {

apierr::Error ticketFilterInvalid(std::string_view param) {
  return apierr::New("ticket.filterInvalid", "invalid filter " + std::string(param),
                     {{"filter", std::string(param)}});
}

}  // namespace tvn::errs
