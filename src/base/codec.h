#pragma once
// Text forms of byte strings: hex, base32 and base64. Bytes travel in
// std::string (any byte value); decoders return nullopt on malformed input.
#include <optional>
#include <string>
#include <string_view>

namespace tvn::codec {

// Lower-case hexadecimal.
std::string hexEncode(std::string_view bytes);
// Accepts either case; an odd length or a non-hex character fails.
std::optional<std::string> hexDecode(std::string_view text);

// RFC 4648 standard alphabet (A-Z, 2-7), no padding.
std::string base32Encode(std::string_view bytes);
// Upper-case alphabet only, no padding; leftover bits must be zero.
std::optional<std::string> base32Decode(std::string_view text);

// Standard alphabet (+ /) with "=" padding.
std::string base64Encode(std::string_view bytes);
// Padding required exactly as the encoder writes it.
std::optional<std::string> base64Decode(std::string_view text);

// URL-safe alphabet (- _) without padding.
std::string base64URLEncode(std::string_view bytes);
// No padding accepted.
std::optional<std::string> base64URLDecode(std::string_view text);

}  // namespace tvn::codec
