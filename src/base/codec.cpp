#include "base/codec.h"

#include <array>
#include <cstdint>

namespace tvn::codec {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Reverse table: byte -> digit value, -1 for bytes outside the alphabet.
std::array<int, 256> reverse(std::string_view alphabet) {
  std::array<int, 256> table;
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  return table;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Packs groups of `bits` bits (5 or 6) MSB first; pads the last group with zero bits.
std::string encodeBits(std::string_view bytes, const char* alphabet, int bits) {
  std::string out;
  out.reserve((bytes.size() * 8 + bits - 1) / bits);
  const std::uint32_t mask = (1u << bits) - 1;
  std::uint32_t acc = 0;
  int held = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    held += 8;
    while (held >= bits) {
      held -= bits;
      out.push_back(alphabet[(acc >> held) & mask]);
    }
    acc &= (1u << held) - 1;
  }
  if (held > 0) out.push_back(alphabet[(acc << (bits - held)) & mask]);
  return out;
}

// Inverse of encodeBits for unpadded text. Fails on foreign characters, on a
// length no encoder produces, and on non-zero leftover bits (so every byte
// string has exactly one accepted text).
std::optional<std::string> decodeBits(std::string_view text, const std::array<int, 256>& table,
                                      int bits) {
  std::string out;
  out.reserve(text.size() * bits / 8);
  std::uint32_t acc = 0;
  int held = 0;
  for (char c : text) {
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << bits) | static_cast<std::uint32_t>(v);
    held += bits;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((acc >> held) & 0xFF));
    }
    acc &= (1u << held) - 1;
  }
  // A whole digit of leftover bits means the text was cut off mid-byte.
  if (held >= bits || acc != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string hexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigit(text[i]);
    const int lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string base32Encode(std::string_view bytes) { return encodeBits(bytes, kBase32, 5); }

std::optional<std::string> base32Decode(std::string_view text) {
  static const auto table = reverse(kBase32);
  return decodeBits(text, table, 5);
}

std::string base64Encode(std::string_view bytes) {
  std::string out = encodeBits(bytes, kBase64Std, 6);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  static const auto table = reverse(kBase64Std);
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // A stray "=" elsewhere is caught by decodeBits as a foreign character.
  return decodeBits(text.substr(0, text.size() - pad), table, 6);
}

std::string base64URLEncode(std::string_view bytes) { return encodeBits(bytes, kBase64URL, 6); }

std::optional<std::string> base64URLDecode(std::string_view text) {
  static const auto table = reverse(kBase64URL);
  return decodeBits(text, table, 6);
}

}  // namespace tvn::codec
