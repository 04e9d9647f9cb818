#pragma once
#include <functional>

#include "http/request.h"
#include "http/response.h"

namespace tvn::http {

using Handler = std::function<void(Response&, const Request&)>;

}  // namespace tvn::http
