// Whose word counts for the client's address and the request id: the peer's, unless the
// peer is a trusted proxy.
#include "http/trusted_proxies.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

std::vector<core::AddressRange> ranges(std::initializer_list<const char*> texts) {
  std::vector<core::AddressRange> out;
  for (const char* t : texts) {
    auto r = core::parseAddressRange(t);
    EXPECT_TRUE(r) << t;
    if (r) out.push_back(*r);
  }
  return out;
}

TEST(TrustedProxies, ForwardedAddressAndIdOnlyFromATrustedPeer) {
  struct Case {
    std::string peer;
    std::vector<std::string> forwardedFor;  // X-Forwarded-For fields, in order
    std::string requestId;                  // X-Request-ID sent
    std::string remote;                     // expected
    bool idKept;
  } cases[] = {
      // Not a proxy: headers are never believed.
      {"192.0.2.1:5000", {"203.0.113.9"}, "abc", "192.0.2.1:5000", false},
      // The proxy's own client: the rightmost address that is not a trusted proxy.
      {"10.0.0.5:5000", {"198.51.100.7, 203.0.113.9"}, "abc", "203.0.113.9", true},
      {"10.0.0.5:5000", {"198.51.100.7, 203.0.113.9, 10.0.0.4"}, "abc", "203.0.113.9", true},
      {"10.0.0.5:5000", {"198.51.100.7", "203.0.113.9"}, "", "203.0.113.9", false},
      // Every hop a proxy: the leftmost.
      {"10.0.0.5:5000", {"10.1.1.1, 10.2.2.2"}, "abc", "10.1.1.1", true},
      // A proxy that sent no header: itself.
      {"10.0.0.5:5000", {}, "abc", "10.0.0.5:5000", true},
      {"[::1]:8080", {"2001:db8::7"}, "a.b:c-d_e", "2001:db8::7", true},
      {"[::ffff:10.0.0.5]:80", {"203.0.113.9"}, "abc", "203.0.113.9", true},
      // An id that could not have come from a sane proxy is replaced.
      {"10.0.0.5:5000", {}, "has space", "10.0.0.5:5000", false},
      {"10.0.0.5:5000", {}, std::string(129, 'a'), "10.0.0.5:5000", false},
      {"10.0.0.5:5000", {}, "line\nbreak", "10.0.0.5:5000", false},
  };
  auto trusted = ranges({"10.0.0.0/8", "::1"});
  for (const auto& c : cases) {
    http::Request r;
    r.remoteAddr = c.peer;
    for (const auto& f : c.forwardedFor) r.headers.add("X-Forwarded-For", f);
    if (!c.requestId.empty()) r.headers.add("X-Request-ID", c.requestId);
    auto o = http::requestOrigin(r, trusted);
    EXPECT_EQ(o.remote, c.remote) << c.peer;
    if (c.idKept) {
      EXPECT_EQ(o.requestId, c.requestId) << c.peer;
    } else {
      EXPECT_TRUE(std::regex_match(o.requestId, std::regex("[0-9a-f]{16}"))) << o.requestId;
    }
  }
  // No trusted proxies at all: even loopback is not believed.
  http::Request r;
  r.remoteAddr = "127.0.0.1:1";
  r.headers.add("X-Forwarded-For", "203.0.113.9");
  EXPECT_EQ(http::requestOrigin(r, {}).remote, "127.0.0.1:1");
  EXPECT_NE(http::requestOrigin(r, {}).requestId, http::requestOrigin(r, {}).requestId);
}

TEST(TrustedProxies, RangesAsWritten) {
  struct Case {
    const char* range;
    const char* address;
    bool inside;
  } cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},   {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.128/25", "192.168.1.200", true}, {"192.168.1.128/25", "192.168.1.100", false},
      {"203.0.113.9", "203.0.113.9", true},  {"203.0.113.9", "203.0.113.8", false},
      {"0.0.0.0/0", "8.8.8.8", true},        {"0.0.0.0/0", "::1", false},
      {"fd00::/8", "fd12::1", true},         {"fd00::/8", "fe80::1", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},
  };
  for (const auto& c : cases) {
    auto r = core::parseAddressRange(c.range);
    auto a = core::parseIP(c.address);
    ASSERT_TRUE(r && a) << c.range << " " << c.address;
    EXPECT_EQ(r->contains(*a), c.inside) << c.range << " " << c.address;
  }
  for (const char* bad : {"", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0", "host", "10.0.0.0/8x"})
    EXPECT_FALSE(core::parseAddressRange(bad)) << bad;
}

}  // namespace
