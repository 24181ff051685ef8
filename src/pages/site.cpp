/*
 * Builds the context, routes and handler that belong to one configuration, and turns configuration
 * values into server options. The options' callbacks hold a function that yields the current site,
 * not a site itself, so a replaced site is used from the next answer on, while the numeric limits
 * stay as first read.
 */
#include "pages/site.hpp"

#include "metrics/metrics.hpp"
#include "pages/routes.hpp"

namespace pages {

std::expected<std::shared_ptr<const Site>, std::string> makeSite(
    core::config settings, std::shared_ptr<store::Store> keptStore,
    std::shared_ptr<const util::Clock> clock, std::shared_ptr<const backend::Backend> backend) {
  auto made = makeContext(std::move(settings), std::move(keptStore), std::move(clock),
                          std::move(backend));
  // A configuration that fails returns before the metrics' label sets are touched, so they stay as
  // they were.
  if (!made) return std::unexpected(made.error());
  auto site = std::make_shared<Site>();
  // Must come before the next two calls, which dereference site->app; it is null until this move.
  site->app = std::move(*made);
  registerRoutes(site->router, *site->app);
  site->handler = siteHandler(site->router, *site->app);
  std::vector<std::string> portalKeys;
  for (const auto& [key, portal] : site->app->settings.Portals) portalKeys.push_back(key);
  metrics::setKnownPortals(std::move(portalKeys));
  auto routes = routePatterns();
  routes.push_back("unmatched");
  metrics::setKnownRoutes(std::move(routes));
  metrics::setKnownModes(backendModes());
  return site;
}

http::ServerOptions serverOptions(const core::config& c, CurrentSite current) {
  http::ServerOptions o;
  // The size_t casts need values that are not negative: -1 would become the largest size_t.
  o.workerThreads = static_cast<std::size_t>(c.WorkerThreads);
  o.headerTimeout = std::chrono::seconds(c.HeaderTimeout);
  o.bodyTimeout = std::chrono::seconds(c.BodyTimeout);
  o.writeTimeout = std::chrono::seconds(c.WriteTimeout);
  o.idleTimeout = std::chrono::seconds(c.IdleTimeout);
  o.maxHeaderBytes = static_cast<std::size_t>(c.MaxHeaderBytes);
  o.maxBodyBytes = static_cast<std::size_t>(c.MaxBodyBytes);
  o.shutdownTimeout = std::chrono::seconds(c.ShutdownTimeout);
  o.reusePort = c.ReusePort;
  o.maxConnections = static_cast<std::size_t>(c.MaxConnections);
  o.maxQueuedRequests = static_cast<std::size_t>(c.MaxQueuedRequests);
  o.maxBufferedBodyBytes = static_cast<std::size_t>(c.MaxBufferedBodyBytes);
  // The local shared_ptr keeps the site alive until finishAnswer has returned, even if a reload
  // replaces it meanwhile.
  o.beforeSend = [current](const http::Request& r, http::ResponseWriter& w) {
    auto site = current();
    finishAnswer(r, w, site->app->settings.ContentSecurityPolicy);
  };
  o.runsInline = runsInline;
  // Every site has the same route table, so any one names the pattern.
  o.afterAnswer = [current](const http::Request& r, int status, auto took) {
    // The temporary from current() lives to the end of this statement, so a pattern that points
    // into the router stays valid for the call.
    metrics::countRequest(metrics::routeLabel(current()->router.patternFor(r.path), r.path),
                          r.method, status, took);
  };
  return o;
}

}  // namespace pages
