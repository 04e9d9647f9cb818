#pragma once
// IP addresses and address ranges (CIDR). An IPv4-mapped IPv6 address is
// the same address as its IPv4 form and is kept as IPv4.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvn::ip {

class Addr {
 public:
  // Dotted decimal IPv4 (no leading zeros) or IPv6 text without a zone.
  static std::optional<Addr> parse(std::string_view text);
  static Addr v4(std::array<std::uint8_t, 4> b);
  static Addr v6(const std::array<std::uint8_t, 16>& b);  // a mapped address becomes IPv4

  bool is4() const { return is4_; }
  int bits() const { return is4_ ? 32 : 128; }
  // 4 or 16 significant bytes at the front of the array.
  const std::array<std::uint8_t, 16>& bytes() const { return b_; }
  bool isLoopback() const;
  // The address with every bit after the first n set to zero.
  Addr masked(int n) const;
  // Dotted decimal, or RFC 5952 text for IPv6.
  std::string str() const;

  friend bool operator==(const Addr&, const Addr&) = default;

 private:
  Addr() = default;
  std::array<std::uint8_t, 16> b_{};
  bool is4_ = false;
};

class Range {
 public:
  // "addr/n" with n from 0 to the address's bit count; host bits may be set
  // and are dropped. A mapped IPv4 network with n >= 96 is the IPv4 network.
  static std::optional<Range> parse(std::string_view text);

  const Addr& network() const { return network_; }
  int prefix() const { return prefix_; }
  // IPv4 ranges hold only IPv4 addresses, IPv6 ranges only IPv6 addresses.
  bool contains(const Addr& a) const;
  std::string str() const;

  friend bool operator==(const Range&, const Range&) = default;

 private:
  Range(Addr network, int prefix) : network_(network), prefix_(prefix) {}
  Addr network_ = Addr::v4({});
  int prefix_ = 0;
};

// A comma list of ranges; entries are trimmed, empty ones skipped, and a bare
// address is the range of that one address. The first bad entry fails the
// whole list with a message naming it.
std::expected<std::vector<Range>, std::string> parseCIDRs(std::string_view text);

}  // namespace tvn::ip
