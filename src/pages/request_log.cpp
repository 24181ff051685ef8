#include "pages/request_log.hpp"

#include <string>

#include "core/log.hpp"
#include "core/log_format.hpp"

namespace pages {
namespace {

// The client as the request scope found it (behind a trusted proxy, the forwarded
// address), else the peer.
std::string fromOn(const http::Request& r) {
  const auto* scope = core::currentRequest();
  return " from " + core::logSafe(scope ? scope->remote : r.remoteAddr) + " on " +
         core::logSafe(r.headers.get("User-Agent"));
}

}  // namespace

void logRequest(const http::Request& r) {
  core::logHandler("info", "GET '" + core::logSafe(r.path) + "'" + fromOn(r));
}

void logMethodRequest(const http::Request& r) {
  core::logHandler("info",
                   core::logSafe(r.method) + " '" + core::logSafe(r.path) + "'" + fromOn(r));
}

void logRootRequest(const http::Request& r) {
  core::logHandler("info", "GET '/'" + fromOn(r));
}

void logNotFound(const http::Request& r) {
  core::logHandler("info", "[404] GET '" + core::logSafe(r.path) + "'" + fromOn(r));
}

}  // namespace pages
