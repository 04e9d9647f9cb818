#pragma once
// Checks tool arguments against the subset of JSON Schema that tool input
// schemas use: type (one name or a list), properties, required,
// additionalProperties false, items, enum, minimum and maximum.
#include <boost/json/value.hpp>
#include <optional>
#include <string>

namespace tvn::mcp {

// nullopt when value satisfies schema, else the reason it does not.
std::optional<std::string> validate(const boost::json::value& schema,
                                    const boost::json::value& value);

}  // namespace tvn::mcp
