#pragma once
// Listen and probe addresses written as "host:port".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvn::http {

// Splits "host:port" ("[v6]:port" allowed); false when it does not parse.
bool splitHostPort(std::string_view addr, std::string& host, std::string& port);

// The port of an address: decimal digits only (no sign), at most 65535.
std::optional<std::uint16_t> parsePort(std::string_view port);

}  // namespace tvn::http
