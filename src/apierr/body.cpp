/*
 * Turns an error into its JSON object, reading the message through text() so a wrapped error shows
 * its prefixes.
 */
#include "apierr/body.h"

namespace tvn::apierr {

boost::json::object Body(const Error& err) {
  boost::json::object body;
  if (err.coded()) body["code"] = err.code;
  body["error"] = err.text();
  if (!err.params.empty()) {
    boost::json::object params;
    // visit keeps the type: an integer becomes a JSON number, a string a JSON string.
    for (const auto& [key, value] : err.params)
      std::visit([&, &key = key](const auto& v) { params[key] = v; }, value);
    body["params"] = std::move(params);
  }
  return body;
}

}  // namespace tvn::apierr
