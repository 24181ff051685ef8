#include "http/cross_origin.hpp"

#include <boost/url/parse.hpp>
#include <memory>

#include "core/log.hpp"
#include "util/ascii.hpp"

namespace http {

namespace {

bool isSafeMethod(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "OPTIONS";
}

// The authority of an Origin value as a Host header would carry it, or nothing when
// the value is not exactly "scheme://host[:port]" as browsers send it ("null", a user
// part, a path or query included): what the parser reads loosely is another origin.
std::optional<std::string> originHost(std::string_view origin) {
  auto u = boost::urls::parse_absolute_uri(origin);
  if (!u || !u->has_authority() || u->encoded_host().empty() || u->has_userinfo() ||
      !u->encoded_path().empty() || u->has_query() || (u->has_port() && u->port().empty()))
    return std::nullopt;
  return std::string(u->encoded_host_and_port());
}

}  // namespace

std::expected<void, std::string> crossOriginCheck(const Request& r, const CrossOriginOptions& o) {
  if (isSafeMethod(r.method) && !(o.actsOnGet && o.actsOnGet(r.path))) return {};
  std::string_view origin = r.headers.get("Origin");
  auto trusted = [&] { return !origin.empty() && o.trustedOrigins.contains(origin); };
  std::string_view site = r.headers.get("Sec-Fetch-Site");
  if (!site.empty()) {
    if (site == "same-origin" || site == "none" || trusted()) return {};
    return std::unexpected("Sec-Fetch-Site is " + std::string(site));
  }
  if (origin.empty()) return {};
  auto host = originHost(origin);
  if (host && util::equalFold(*host, r.headers.get("Host"))) return {};
  if (trusted()) return {};
  return std::unexpected(std::string("Origin does not match Host"));
}

Handler protectCrossOrigin(CrossOriginOptions options, Handler next) {
  auto opts = std::make_shared<const CrossOriginOptions>(std::move(options));
  return [opts, next = std::move(next)](ResponseWriter& w, Request& r) {
    auto allowed = crossOriginCheck(r, *opts);
    if (allowed) {
      next(w, r);
      return;
    }
    core::logHandler("warn", "refused cross-origin request: " + core::logSafe(r.method) + " '" +
                                 core::logSafe(r.path) + "' from origin '" +
                                 core::logSafe(r.headers.get("Origin")) +
                                 "': " + core::logSafe(allowed.error()));
    error(w, "403 Forbidden: cross-origin request refused", 403);
  };
}

}  // namespace http
