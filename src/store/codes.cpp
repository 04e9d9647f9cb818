/*
 * Defines the shared error for a record that does not exist.
 */
#include "store/codes.h"

#include <fmt/format.h>

namespace tvn::errs {

using apierr::New;

const apierr::Error notFound = New("common.notFound", "not found");

}  // namespace tvn::errs
