#pragma once
// The technical context of a report or an error occurrence: its cleaning,
// and the redaction of web addresses that the server applies itself.
#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace tvn {

// Cleans the context as sent (null when absent) into the JSON text that is
// stored: null gives "{}", anything other than an object "report.contextInvalid".
// requestIDs and traceparent are the project's switches of the same names.
[[nodiscard]] Result<std::string> cleanContext(const boost::json::value& raw, bool requestIDs,
                                               bool traceparent);

// The kept request ID and its lower-cased header name, or two empty texts.
std::pair<std::string, std::string> cleanRequestID(std::string_view id, std::string_view header,
                                                   bool allowed);

// The address with the values of its query and fragment parameters replaced
// by "…" and any user information ("user:password@") removed.
std::string redactPageURL(std::string_view url);

// One query or fragment with its values replaced by "…" and empty items dropped.
std::string stripValues(std::string_view part);

// Every http(s) address inside the text passed through redactPageURL; a
// trailing ":line" or ":line:column" stays after the address.
std::string redactStackURLs(std::string_view text);

}  // namespace tvn
