// An IP address or CIDR range ("10.0.0.0/8", "::1", "fd00::/8"), as TrustedProxies lists
// them. IPv4-mapped IPv6 addresses ("::ffff:10.1.2.3") match as their IPv4 form.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct IPAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // IPv4 in the first four
};

// An address as written ("10.1.2.3", "::1", "[::1]"); nothing for anything else.
std::optional<IPAddress> parseIP(std::string_view text);
// The address part of a peer as the server formats it ("10.1.2.3:5555", "[::1]:80").
std::optional<IPAddress> peerIP(std::string_view peer);

struct AddressRange {
  IPAddress base;
  unsigned prefix = 0;  // leading bits that must match
  bool contains(const IPAddress& a) const;
};

std::expected<AddressRange, std::string> parseAddressRange(std::string_view text);

// True when any range contains the address.
bool anyContains(const std::vector<AddressRange>& ranges, const IPAddress& a);

}  // namespace core
