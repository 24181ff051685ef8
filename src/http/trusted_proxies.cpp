/*
 * Works out a request's client address and id: proxy headers count only when the peer is in a
 * trusted range, and a missing or refused id is replaced.
 */
#include "http/trusted_proxies.hpp"

#include "core/log_format.hpp"

namespace http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool wellFormedId(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-_.:+/=").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Origin requestOrigin(const Request& r, const std::vector<core::AddressRange>& trusted) {
  Origin o{r.remoteAddr, {}};
  auto peer = core::peerIP(r.remoteAddr);
  bool fromProxy = !trusted.empty() && peer && core::anyContains(trusted, *peer);
  if (fromProxy) {
    // Every X-Forwarded-For field, in order, as one list.
    std::vector<std::string_view> hops;
    for (auto field : r.headers.values("X-Forwarded-For")) {
      while (!field.empty()) {
        auto comma = field.find(',');
        if (auto hop = trim(field.substr(0, comma)); !hop.empty()) hops.push_back(hop);
        field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
      }
    }
    // Nearest hop first, since proxies append on the right: with "x, c, p" and only p trusted, the
    // walk passes p, stops at c and never reads x, which the client could have written.
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
      auto ip = core::parseIP(*it);
      // Assigned before the test, so the leftmost hop remains when all are trusted; a hop that
      // does not parse ends the walk and is kept as text.
      o.remote = std::string(*it);
      if (!ip || !core::anyContains(trusted, *ip)) break;
    }
    if (auto id = trim(r.headers.get("X-Request-ID")); wellFormedId(id)) o.requestId = id;
  }
  if (o.requestId.empty()) o.requestId = core::newRequestId();
  return o;
}

}  // namespace http
