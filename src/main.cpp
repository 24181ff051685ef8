// Start-up, in order: template functions, command line, configuration, cookie keys,
// session layer, routes, listener. Any failure here ends the process.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/config.hpp"
#include "core/log.hpp"
#include "http/router.hpp"
#include "http/security_headers.hpp"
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
  o.beforeSend = [csp = c.ContentSecurityPolicy](const http::Request&, http::ResponseWriter& w) {
    http::addSecurityHeaders(w, csp);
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

  http::Server server(sessions.wrap(router.handler()), serverOptions(cfg));
  if (auto listening = server.listen(cfg.Port); !listening) fail(listening.error());
  if (auto served = server.serve(); !served) fail(served.error());
  return 0;
}
