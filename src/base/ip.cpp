/*
 * Parses, masks, compares and prints IP addresses and ranges. Text goes through parse4 or parse6
 * into bytes, and Addr::v6 turns mapped addresses into IPv4, so both spellings of one address
 * compare equal. An IPv4 address fills the first four bytes and leaves the rest zero, which the
 * defaulted comparison relies on. A Range stores its network already masked, so contains only
 * masks the candidate to the same prefix and compares.
 */
#include "base/ip.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tvn::ip {
namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

// The mapped form is ten zero bytes, two of 0xFF and then the four IPv4 bytes.
bool isMapped(const Bytes16& b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xFF && b[11] == 0xFF;
}

// Clears every bit after the first n of the first `size` bytes.
void maskBits(Bytes16& b, int n, int size) {
  for (int i = 0; i < size; ++i) {
    // How many bits of this byte stay. With n = 20, bytes 0 and 1 are kept, byte 2 has 4 left and
    // is masked with 0xF0, and byte 3 gets -4 and becomes 0.
    const int keep = n - i * 8;
    if (keep >= 8) continue;
    b[i] = keep <= 0 ? 0 : static_cast<std::uint8_t>(b[i] & (0xFF << (8 - keep)));
  }
}

// Decimal 0-255 without leading zeros, the whole text.
std::optional<std::uint8_t> parseOctet(std::string_view s) {
  // The limit of three digits also keeps v at 999 or less, so it cannot overflow.
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

std::optional<std::array<std::uint8_t, 4>> parse4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    // The last octet takes all the remaining text, so in "1.2.3.4.5" it is "4.5" and fails on the
    // dot.
    const std::size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto octet = parseOctet(s.substr(0, dot));
    if (!octet) return std::nullopt;
    out[i] = *octet;
    s.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

std::optional<Bytes16> parse6(std::string_view s) {
  Bytes16 b{};
  int pos = 0;
  int ellipsis = -1;  // byte position where "::" stands
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
  }
  while (!s.empty() && pos < 16) {
    const std::string_view group = s.substr(0, s.find(':'));
    if (group.find('.') != std::string_view::npos) {
      // Embedded IPv4: only as the final 32 bits.
      if (group.size() != s.size() || pos > 12) return std::nullopt;
      auto v4 = parse4(group);
      if (!v4) return std::nullopt;
      for (int i = 0; i < 4; ++i) b[pos + i] = (*v4)[i];
      pos += 4;
      s = {};
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    int v = 0;
    for (char c : group) {
      const int h = ascii::hexValue(c);
      if (h < 0) return std::nullopt;
      v = v * 16 + h;
    }
    b[pos] = static_cast<std::uint8_t>(v >> 8);
    b[pos + 1] = static_cast<std::uint8_t>(v & 0xFF);
    pos += 2;
    s.remove_prefix(group.size());
    if (s.empty()) break;
    s.remove_prefix(1);  // the ':'
    // One colon is already removed, so another one here completes a "::". A second "::" is
    // refused, as the split of zeros between the two would be open.
    if (s.starts_with(":")) {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = pos;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a trailing single colon
    }
  }
  // Text left over after 16 bytes means too many groups.
  if (!s.empty()) return std::nullopt;
  if (pos < 16) {
    if (ellipsis < 0) return std::nullopt;
    const int gap = 16 - pos;
    // Moves the bytes after "::" to the end, last byte first because source and target may
    // overlap. For "1::2", pos is 4, ellipsis 2 and gap 12: bytes 2 and 3 go to 14 and 15, and
    // bytes 2 to 13 are then zeroed.
    for (int i = pos - 1; i >= ellipsis; --i) b[i + gap] = b[i];
    for (int i = ellipsis; i < ellipsis + gap; ++i) b[i] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return b;
}

}  // namespace

Addr Addr::v4(std::array<std::uint8_t, 4> b) {
  Addr a;
  a.is4_ = true;
  for (int i = 0; i < 4; ++i) a.b_[i] = b[i];
  return a;
}

Addr Addr::v6(const Bytes16& b) {
  if (isMapped(b)) return v4({b[12], b[13], b[14], b[15]});
  Addr a;
  a.b_ = b;
  return a;
}

std::optional<Addr> Addr::parse(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    auto b = parse6(text);
    if (!b) return std::nullopt;
    return v6(*b);
  }
  auto b = parse4(text);
  if (!b) return std::nullopt;
  return v4(*b);
}

bool Addr::isLoopback() const {
  if (is4_) return b_[0] == 127;
  for (int i = 0; i < 15; ++i) {
    if (b_[i] != 0) return false;
  }
  return b_[15] == 1;
}

Addr Addr::masked(int n) const {
  Addr a = *this;
  maskBits(a.b_, n, bits() / 8);
  return a;
}

std::string Addr::str() const {
  if (is4_) return fmt::format("{}.{}.{}.{}", b_[0], b_[1], b_[2], b_[3]);
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(b_[2 * i]) << 8 | b_[2 * i + 1];
  // The longest run of two or more zero groups (the first on a tie) becomes "::".
  int bestStart = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  // 2001:db8:0:0:1:0:0:1 has two runs of two zero groups; the first is shortened, giving
  // 2001:db8::1:0:0:1.
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    // After "::" the separator is already there.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

std::optional<Range> Range::parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view addrText = text.substr(0, slash);
  const std::string_view prefixText = text.substr(slash + 1);
  auto addr = Addr::parse(addrText);
  if (!addr) return std::nullopt;
  // At most three digits, which bounds n; leading zeros are accepted here, so "/08" means 8.
  if (prefixText.empty() || prefixText.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : prefixText) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // The limit follows the written form, since a mapped address is already IPv4 by now.
  const bool writtenAs6 = addrText.find(':') != std::string_view::npos;
  if (n > (writtenAs6 ? 128 : 32)) return std::nullopt;
  if (writtenAs6 && addr->is4()) {
    // A mapped IPv4 network: from 96 bits on it is the IPv4 network itself;
    // shorter prefixes cut into the mapping and name plain IPv6 space.
    if (n >= 96) return Range(addr->masked(n - 96), n - 96);
    // Below 96 the mask always cuts into the 0xFF bytes (at 95, byte 11 becomes 0xFE), so Addr::v6
    // no longer sees a mapped address and keeps it as IPv6.
    Bytes16 b{};
    b[10] = b[11] = 0xFF;
    for (int i = 0; i < 4; ++i) b[12 + i] = addr->bytes()[i];
    maskBits(b, n, 16);
    return Range(Addr::v6(b), n);
  }
  return Range(addr->masked(n), n);
}

bool Range::contains(const Addr& a) const {
  return a.is4() == network_.is4() && a.masked(prefix_) == network_;
}

std::string Range::str() const { return fmt::format("{}/{}", network_.str(), prefix_); }

std::expected<std::vector<Range>, std::string> parseCIDRs(std::string_view text) {
  std::vector<Range> out;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma the count is npos, and substr takes all the remaining text.
    const std::string_view entry = utf8::trimSpace(text.substr(0, comma));
    if (!entry.empty()) {
      std::optional<Range> range;
      if (entry.find('/') == std::string_view::npos) {
        // The prefix follows the written form, so a mapped address is a /128.
        const int bits = entry.find(':') == std::string_view::npos ? 32 : 128;
        range = Range::parse(fmt::format("{}/{}", entry, bits));
      } else {
        range = Range::parse(entry);
      }
      if (!range) return std::unexpected(fmt::format("invalid CIDR address: {}", entry));
      out.push_back(*range);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace tvn::ip
