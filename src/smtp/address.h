#pragma once
// One mail address as people type it: a bare address, or a display name with
// the address in angle brackets.
#include <optional>
#include <string>
#include <string_view>

namespace tvn::smtp {

struct Address {
  std::string name;  // display name without quotes; "" for a bare address
  std::string addr;  // local@domain
};

// The one address of text (surrounding white space ignored), or nullopt.
// Control characters (CR, LF and NUL among them) are never accepted.
std::optional<Address> parseAddress(std::string_view text);

// The part after the last at sign with "<", ">" and spaces trimmed off both
// ends; "talvenor" when there is no at sign.
std::string senderDomain(std::string_view sender);

}  // namespace tvn::smtp
