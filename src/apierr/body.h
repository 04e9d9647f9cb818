#pragma once
// The JSON form of an error as the API answers it.
#include <boost/json/object.hpp>

#include "apierr/error.h"

namespace tvn::apierr {

// {"code": ..., "error": err.text(), "params": {...}}: code only when the error is
// coded, params only when there are any. Written with sorted keys, the members
// come out in the order code, error, params.
boost::json::object Body(const Error& err);

}  // namespace tvn::apierr
