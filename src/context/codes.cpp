/*
 * Builds the errors that the context cleaning returns; both share one code and differ in their
 * message.
 */
#include "context/codes.h"

#include <fmt/format.h>

namespace tvn::context {

using apierr::New;

const apierr::Error notObject = New("report.contextInvalid", "context must be a JSON object");

apierr::Error invalid(std::string_view readerMessage) {
  return New("report.contextInvalid", fmt::format("invalid context: {}", readerMessage));
}

}  // namespace tvn::context
