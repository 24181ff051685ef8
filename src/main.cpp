// Start-up, in order: command line, configuration, the application context (cookie
// keys, session layer, shared store, backend client, renderer), routes, listener. Any failure here
// ends the process. SIGTERM or SIGINT stops it in order: requests in flight finish within
// ShutdownTimeout, then exit 0. With -check it only checks the configuration and the templates.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "admin/admin.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/log_format.hpp"
#include "core/service_manager.hpp"
#include "core/stop_signals.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "metrics/metrics.hpp"
#include "pages/config_check.hpp"
#include "pages/routes.hpp"
#include "pages/context.hpp"

namespace {

[[noreturn]] void fail(const std::string& text) {
  core::logLine(text);
  std::exit(1);
}

http::ServerOptions serverOptions(const core::config& c, const http::Router& router) {
  http::ServerOptions o;
  o.workerThreads = static_cast<std::size_t>(c.WorkerThreads);
  o.headerTimeout = std::chrono::seconds(c.HeaderTimeout);
  o.bodyTimeout = std::chrono::seconds(c.BodyTimeout);
  o.writeTimeout = std::chrono::seconds(c.WriteTimeout);
  o.idleTimeout = std::chrono::seconds(c.IdleTimeout);
  o.maxHeaderBytes = static_cast<std::size_t>(c.MaxHeaderBytes);
  o.maxBodyBytes = static_cast<std::size_t>(c.MaxBodyBytes);
  o.shutdownTimeout = std::chrono::seconds(c.ShutdownTimeout);
  o.maxConnections = static_cast<std::size_t>(c.MaxConnections);
  o.maxQueuedRequests = static_cast<std::size_t>(c.MaxQueuedRequests);
  o.maxBufferedBodyBytes = static_cast<std::size_t>(c.MaxBufferedBodyBytes);
  o.beforeSend = [csp = c.ContentSecurityPolicy](const http::Request& r,
                                                 http::ResponseWriter& w) {
    pages::finishAnswer(r, w, csp);
  };
  o.runsInline = pages::runsInline;
  o.afterAnswer = [&router](const http::Request& r, int status, auto took) {
    metrics::countRequest(metrics::routeLabel(router.patternFor(r.path), r.path), r.method,
                          status, took);
  };
  return o;
}

// The admin listener's own small server: every answer is cheap, so it runs inline.
std::unique_ptr<http::Server> startAdmin(const std::string& addr, const http::Server& portal,
                                         const pages::Context& app) {
  admin::Probes probes;
  probes.notReady = [&portal, &app]() -> std::optional<std::string> {
    // This instance only: a store every instance shares must not take them all out of
    // rotation at once; portal_store_up shows it instead.
    if (portal.stopping()) return "stopping";
    return std::nullopt;
  };
  probes.gauges = [&portal, &app] {
    metrics::setStoreUp(app.store->reachable());
    return metrics::ServerGauges{portal.openConnections(), portal.busyWorkers()};
  };
  http::ServerOptions o;
  o.workerThreads = 1;
  o.ioThreads = 1;
  o.runsInline = [](const http::Request&) { return true; };
  auto server = std::make_unique<http::Server>(admin::handler(std::move(probes)), o);
  if (auto listening = server->listen(addr); !listening) fail("admin: " + listening.error());
  server->start();
  return server;
}

int checkOnly(const std::string& path) {
  core::config cfg;
  if (auto read = core::loadConfig(path, cfg); !read) {
    std::fprintf(stderr, "%s\n", read.error().c_str());
    return 1;
  }
  auto problems = pages::checkConfiguration(cfg);
  for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  if (!problems.empty()) return 1;
  std::printf("configuration ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  core::options opts;
  if (auto cl = core::parseCommandLine(argc, argv, opts); !cl) {
    std::fputs(cl.error().output.c_str(), stderr);
    return cl.error().exitStatus;
  }
  if (opts.check) return checkOnly(opts.confFile);

  core::config settings;
  if (auto read = core::loadConfig(opts.confFile, settings); !read) fail(read.error());
  core::setDebugLogging(settings.Debug);
  core::setLogFormat(settings.LogFormat == "json" ? core::LogFormat::Json : core::LogFormat::Text);
  auto made = pages::makeContext(std::move(settings));
  if (!made) fail(made.error());
  const pages::Context& app = **made;
  const core::config& cfg = app.settings;

  http::Router router;
  pages::registerRoutes(router, app);
  std::vector<std::string> portalKeys;
  for (const auto& [key, portal] : cfg.Portals) portalKeys.push_back(key);
  metrics::setKnownPortals(std::move(portalKeys));
  auto routes = router.patterns();
  routes.push_back("unmatched");
  metrics::setKnownRoutes(std::move(routes));

  // Before the server starts its threads, so that they inherit the blocked signals.
  static std::atomic<bool> stopAsked{false};
  static std::atomic<http::Server*> running{nullptr};
  core::watchStopSignals([timeout = cfg.ShutdownTimeout](std::string_view sig) {
    core::notifyStopping();
    core::logHandler("info", std::string(sig) + " received: shutting down, waiting up to " +
                                 std::to_string(timeout) + "s for requests in flight");
    stopAsked = true;
    if (auto* s = running.load()) s->shutdown();
  });
  http::Server server(pages::siteHandler(router, app), serverOptions(cfg, router));
  // The admin listener first: once the public port answers, so do the probes.
  std::unique_ptr<http::Server> adminServer;
  if (!cfg.AdminPort.empty()) adminServer = startAdmin(cfg.AdminPort, server, app);
  if (auto listening = server.listen(cfg.Port); !listening) {
    if (adminServer) adminServer->stop();  // its threads must not outlive exit()
    fail(listening.error());
  }
  running = &server;
  if (stopAsked) server.shutdown();
  core::notifyReady();
  // Declared after the server, so it stops before the server goes.
  core::Watchdog watchdog([&server](std::chrono::milliseconds within) {
    return server.responsive(within);
  });
  auto served = server.serve();
  if (!served) {
    core::logHandler("error", "shutdown: " + served.error() + "; exiting");
    // Handlers may still be waiting on a backend: leave without running destructors.
    std::_Exit(1);
  }
  if (adminServer) adminServer->stop();
  core::logHandler("info", "shutdown complete");
  return 0;
}
