/*
 * Parses addresses and CIDR ranges and tests whether an address falls in a range. peerIP cuts off
 * the port and parseAddressRange the prefix length, and both leave the address itself to parseIP,
 * so mapped addresses are reduced to IPv4 on both sides of a comparison.
 */
#include "core/address_range.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace core {

std::optional<IPAddress> parseIP(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  if (text.empty() || text.size() > 64) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  IPAddress a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.bytes.data(), mapped, sizeof mapped) == 0) {
    std::memmove(a.bytes.data(), a.bytes.data() + 12, 4);
    std::memset(a.bytes.data() + 4, 0, 12);
    return a;
  }
  a.v6 = true;
  return a;
}

std::optional<IPAddress> peerIP(std::string_view peer) {
  if (peer.starts_with('[')) {
    auto close = peer.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return parseIP(peer.substr(1, close - 1));
  }
  // An IPv6 peer must be bracketed, since the last colon is taken as the port's.
  auto colon = peer.rfind(':');
  return parseIP(colon == std::string_view::npos ? peer : peer.substr(0, colon));
}

bool AddressRange::contains(const IPAddress& a) const {
  if (a.v6 != base.v6) return false;
  unsigned full = prefix / 8, rest = prefix % 8;
  if (std::memcmp(a.bytes.data(), base.bytes.data(), full) != 0) return false;
  // Also keeps a /128 from reading bytes[16], past the end.
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a.bytes[full] & mask) == (base.bytes[full] & mask);
}

std::expected<AddressRange, std::string> parseAddressRange(std::string_view text) {
  auto bad = [&] {
    return std::unexpected("\"" + std::string(text) +
                           "\" is not an IP address or CIDR range (10.0.0.0/8, ::1)");
  };
  auto slash = text.find('/');
  auto ip = parseIP(text.substr(0, slash));
  if (!ip) return bad();
  AddressRange r{*ip, ip->v6 ? 128u : 32u};
  if (slash != std::string_view::npos) {
    std::string_view bits = text.substr(slash + 1);
    unsigned n = 0;
    auto [p, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
    // Trailing text ("8x") and oversized prefixes ("/33" for IPv4) are refused.
    if (bits.empty() || ec != std::errc() || p != bits.data() + bits.size() || n > r.prefix)
      return bad();
    r.prefix = n;
  }
  return r;
}

bool anyContains(const std::vector<AddressRange>& ranges, const IPAddress& a) {
  for (const auto& r : ranges)
    if (r.contains(a)) return true;
  return false;
}

}  // namespace core
