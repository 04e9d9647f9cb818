/*
 * Status 0 means none set yet, so the first call fixes it.
 */
#include "http/response.h"

namespace tvn::http {

void Response::writeHeader(int status) {
  if (status_ == 0) status_ = status;
}

void Response::write(std::string_view data) {
  if (status_ == 0) status_ = 200;
  body_.append(data);
}

}  // namespace tvn::http
