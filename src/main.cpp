// Start-up, in order: template functions, command line, configuration, cookie keys,
// session layer, routes, listener. Any failure here ends the process. SIGTERM or SIGINT
// stops it in order: requests in flight finish within ShutdownTimeout, then exit 0.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/stop_signals.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "pages/routes.hpp"
#include "session/codec.hpp"
#include "session/manager.hpp"
#include "view/render.hpp"

namespace {

[[noreturn]] void fail(const std::string& text) {
  core::logLine(text);
  std::exit(1);
}

http::ServerOptions serverOptions(const core::config& c) {
  http::ServerOptions o;
  o.workerThreads = static_cast<std::size_t>(c.WorkerThreads);
  o.headerTimeout = std::chrono::seconds(c.HeaderTimeout);
  o.bodyTimeout = std::chrono::seconds(c.BodyTimeout);
  o.writeTimeout = std::chrono::seconds(c.WriteTimeout);
  o.idleTimeout = std::chrono::seconds(c.IdleTimeout);
  o.maxHeaderBytes = static_cast<std::size_t>(c.MaxHeaderBytes);
  o.maxBodyBytes = static_cast<std::size_t>(c.MaxBodyBytes);
  o.shutdownTimeout = std::chrono::seconds(c.ShutdownTimeout);
  o.beforeSend = [csp = c.ContentSecurityPolicy](const http::Request& r,
                                                 http::ResponseWriter& w) {
    pages::finishAnswer(r, w, csp);
  };
  o.runsInline = [](const http::Request& r) { return pages::isStaticPath(r.path); };
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  view::fillFuncMap();

  core::CommandLineResult cl = core::parseCommandLine(argc, argv, core::opts);
  if (!cl.ok) {
    std::fputs(cl.output.c_str(), stderr);
    return cl.exitStatus;
  }
  core::readConfig(core::opts.confFile);
  const core::config& cfg = core::cfg;

  auto keys = session::makeKeySet(cfg.HMACKey, cfg.BlockKey);
  if (!keys) fail(keys.error());
  session::CookieStore store(std::move(*keys), {});
  session::ManagerOptions sessionOptions;
  sessionOptions.secure = cfg.CookieSecure;
  session::Manager sessions(std::move(store), std::chrono::minutes(30), std::chrono::hours(3),
                            sessionOptions);

  http::Router router;
  pages::registerRoutes(router, cfg.BaseDir);

  // Before the server starts its threads, so that they inherit the blocked signals.
  static std::atomic<bool> stopAsked{false};
  static std::atomic<http::Server*> running{nullptr};
  core::watchStopSignals([timeout = cfg.ShutdownTimeout](std::string_view sig) {
    core::logHandler("info", std::string(sig) + " received: shutting down, waiting up to " +
                                 std::to_string(timeout) + "s for requests in flight");
    stopAsked = true;
    if (auto* s = running.load()) s->shutdown();
  });
  http::Server server(pages::siteHandler(router, sessions, cfg.TrustedOrigins),
                      serverOptions(cfg));
  if (auto listening = server.listen(cfg.Port); !listening) fail(listening.error());
  running = &server;
  if (stopAsked) server.shutdown();
  auto served = server.serve();
  if (!served) {
    core::logHandler("error", "shutdown: " + served.error() + "; exiting");
    // Handlers may still be waiting on a backend: leave without running destructors.
    std::_Exit(1);
  }
  core::logHandler("info", "shutdown complete");
  return 0;
}
