/*
 * Puts a log scope around each request and reports how the request ended. The returned handler
 * opens the scope, runs the next handler inside it, and leaves in one of two ways: an abandoned
 * request is counted and logged as an error, and any other gets a completion event with its
 * status, size and duration.
 */
#include "pages/request_scope.hpp"

#include <chrono>

#include "core/log.hpp"
#include "core/log_format.hpp"
#include "http/trusted_proxies.hpp"
#include "metrics/metrics.hpp"
#include "pages/context.hpp"

namespace pages {
namespace {

void abandoned(const core::RequestLogFields& f, std::chrono::steady_clock::time_point started) {
  metrics::countAbandoned(f.route, f.method);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  core::logEvent("error", "request abandoned",
                 {{"status", std::string("abandoned")}, {"duration_ms", ms.count()}});
}

}  // namespace

http::Handler withRequestScope(const http::Router& router, const Context& app, http::Handler next) {
  std::vector<core::AddressRange> trusted;
  // Parsed once, when the handler is built; a text that does not parse adds no range.
  for (const auto& text : app.settings.TrustedProxies)
    if (auto range = core::parseAddressRange(text)) trusted.push_back(*range);
  return [&router, trusted = std::move(trusted), next = std::move(next)](http::ResponseWriter& w,
                                                                         http::Request& r) {
    auto started = std::chrono::steady_clock::now();
    auto origin = http::requestOrigin(r, trusted);
    core::RequestLogScope scope({.id = std::move(origin.requestId),
                                 .method = core::logSafe(r.method),
                                 .path = core::logSafe(r.path),
                                 .route = metrics::routeLabel(router.patternFor(r.path), r.path),
                                 .portal = {},
                                 .remote = core::logSafe(origin.remote)});
    const auto& fields = *core::currentRequest();
    try {
      next(w, r);
    } catch (...) {
      // Counted here and then rethrown, so the caller still sees the exception.
      abandoned(fields, started);
      throw;
    }
    // The handler returned normally but the answer was given up: returning here keeps the
    // completion event from being logged as well.
    if (w.abandoned()) {
      abandoned(fields, started);
      return;
    }
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    // A status of 0, where none was set, is logged as 200.
    core::logEvent("info", "request completed",
                   {{"status", static_cast<std::int64_t>(w.status() == 0 ? 200 : w.status())},
                    {"bytes", static_cast<std::int64_t>(w.body().size())},
                    {"duration_ms", ms.count()}});
  };
}

}  // namespace pages
