/*
 * Builds coded, uncoded and wrapped errors as plain values.
 */
#include "apierr/error.h"

namespace tvn::apierr {

Error New(std::string code, std::string msg, Params params) {
  return Error{std::move(code), std::move(msg), std::move(params), {}};
}

Error Internal(std::string text) { return Error{{}, std::move(text), {}, {}}; }

Error Wrap(const std::string& prefix, const Error& err) {
  Error out = err;
  // Prefixes pile up: wrapping "b: x" under "a" gives "a: b: x", while msg stays as it was.
  out.text_ = prefix + ": " + err.text();
  return out;
}

}  // namespace tvn::apierr
