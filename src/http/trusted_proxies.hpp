// Who sent a request, when a proxy in front says so. Headers are believed only from a
// peer in the trusted ranges; from anyone else they could be forged.
#pragma once

#include <string>
#include <vector>

#include "core/address_range.hpp"
#include "http/message.hpp"

namespace http {

struct Origin {
  std::string remote;     // the client's address ("ip:port" of the peer when not proxied)
  std::string requestId;  // the proxy's X-Request-ID, or a new one
};

// With a trusted peer: remote is the rightmost X-Forwarded-For address that is not a
// trusted proxy itself (the leftmost when all are), and a well-formed X-Request-ID (at
// most 128 of A-Z a-z 0-9 - _ . : + / =) is kept. Otherwise the peer and a new id.
Origin requestOrigin(const Request& r, const std::vector<core::AddressRange>& trusted);

}  // namespace http
