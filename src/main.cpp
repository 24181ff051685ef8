// Start-up, in order: command line, configuration, the application context (cookie
// keys, session layer, shared store, backend client, renderer), routes, listener. Any failure here
// ends the process. SIGTERM or SIGINT stops it in order: requests in flight finish within
// ShutdownTimeout, then exit 0. SIGHUP reads the configuration again and, when it checks,
// serves the requests that arrive afterwards with it. With -check it only checks the
// configuration and the templates.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "admin/admin.hpp"
#include "core/build_info.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/log_format.hpp"
#include "core/service_manager.hpp"
#include "core/stop_signals.hpp"
#include "http/listen_address.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "metrics/metrics.hpp"
#include "pages/config_check.hpp"
#include "pages/context.hpp"
#include "pages/routes.hpp"
#include "pages/site.hpp"

namespace {

// Exit statuses besides 0 and the command line's 2. A listener that cannot be opened
// (address in use, no permission) may work on the next try, unlike a bad configuration.
constexpr int kExitConfig = 1;
constexpr int kExitListen = 3;

[[noreturn]] void fail(const std::string& text, int status = kExitConfig) {
  core::logLine(text);
  std::exit(status);
}

using Site = pages::Site;
using CurrentSite = std::atomic<std::shared_ptr<const Site>>;
using pages::makeSite;

void applyCommandLine(const core::options& opts, core::config& cfg) {
  if (opts.listen) cfg.Port = *opts.listen;
  if (opts.adminListen) cfg.AdminPort = *opts.adminListen;
}

// The admin listener's own small server: every answer is cheap, so it runs inline.
std::unique_ptr<http::Server> startAdmin(const std::string& addr, const http::Server& portal,
                                         const CurrentSite& current) {
  admin::Probes probes;
  probes.notReady = [&portal]() -> std::optional<std::string> {
    // This instance only: a store every instance shares must not take them all out of
    // rotation at once; portal_store_up shows it instead.
    if (portal.stopping()) return "stopping";
    return std::nullopt;
  };
  probes.gauges = [&portal, &current] {
    metrics::setStoreUp(current.load()->app->store->reachable());
    return metrics::ServerGauges{portal.openConnections(), portal.busyWorkers()};
  };
  http::ServerOptions o;
  o.workerThreads = 1;
  o.ioThreads = 1;
  o.runsInline = [](const http::Request&) { return true; };
  auto server = std::make_unique<http::Server>(admin::handler(std::move(probes)), o);
  if (auto listening = server->listen(addr); !listening)
    fail("admin: " + listening.error(), kExitListen);
  server->start();
  return server;
}

// Settings the running server and listeners were made with: a reload cannot change them.
void logRestartOnly(const core::config& was, const core::config& now) {
  auto note = [](std::string_view name, const auto& a, const auto& b) {
    if (a == b) return;
    core::logHandler("warn",
                     "reload: " + std::string(name) + " changed; it takes effect after a restart");
  };
  note("Port", was.Port, now.Port);
  note("AdminPort", was.AdminPort, now.AdminPort);
  note("ReusePort", was.ReusePort, now.ReusePort);
  note("WorkerThreads", was.WorkerThreads, now.WorkerThreads);
  note("HeaderTimeout", was.HeaderTimeout, now.HeaderTimeout);
  note("BodyTimeout", was.BodyTimeout, now.BodyTimeout);
  note("WriteTimeout", was.WriteTimeout, now.WriteTimeout);
  note("IdleTimeout", was.IdleTimeout, now.IdleTimeout);
  note("ShutdownTimeout", was.ShutdownTimeout, now.ShutdownTimeout);
  note("MaxHeaderBytes", was.MaxHeaderBytes, now.MaxHeaderBytes);
  note("MaxBodyBytes", was.MaxBodyBytes, now.MaxBodyBytes);
  note("MaxConnections", was.MaxConnections, now.MaxConnections);
  note("MaxQueuedRequests", was.MaxQueuedRequests, now.MaxQueuedRequests);
  note("MaxBufferedBodyBytes", was.MaxBufferedBodyBytes, now.MaxBufferedBodyBytes);
}

// SIGHUP: the file is read and checked as -check would; anything wrong keeps the
// configuration in use.
void reload(const core::options& opts, CurrentSite& current) {
  core::logHandler("info", "SIGHUP received: reading " + opts.confFile + " again");
  auto refuse = [](const std::string& why) {
    core::logHandler("error", "reload refused: " + why + "; serving with the configuration in use");
  };
  auto read = core::loadConfig(opts.confFile);
  if (!read) return refuse(read.error());
  core::config next = std::move(*read);
  applyCommandLine(opts, next);
  auto problems = pages::checkConfiguration(next);
  for (const auto& p : problems) core::logHandler("error", "reload: " + p);
  if (!problems.empty()) return refuse(std::to_string(problems.size()) + " problem(s)");
  for (const auto& w : pages::configurationWarnings(next)) core::logHandler("warn", w);
  logRestartOnly(current.load()->app->settings, next);
  // The same store settings keep the same store: an in-process store's revocations and
  // failure counts must outlive a reload.
  const auto& was = current.load()->app->settings;
  std::shared_ptr<store::Store> kept;
  if (was.Redis == next.Redis && was.RedisPrefix == next.RedisPrefix &&
      was.StoreCapacity == next.StoreCapacity &&
      was.RevocationCapacity == next.RevocationCapacity)
    kept = current.load()->app->store;
  bool debug = next.Debug;
  auto format = next.LogFormat == "json" ? core::LogFormat::Json : core::LogFormat::Text;
  auto site = makeSite(std::move(next), std::move(kept));
  if (!site) return refuse(site.error());
  core::setDebugLogging(debug);
  core::setLogFormat(format);
  current.store(std::move(*site));
  core::logHandler("info", "configuration reloaded: new requests use it");
}

int checkOnly(const core::options& opts) {
  auto read = core::loadConfig(opts.confFile);
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().c_str());
    return kExitConfig;
  }
  core::config cfg = std::move(*read);
  applyCommandLine(opts, cfg);
  auto problems = pages::checkConfiguration(cfg);
  for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  for (const auto& w : pages::configurationWarnings(cfg)) std::fprintf(stderr, "%s\n", w.c_str());
  if (!problems.empty()) return kExitConfig;
  std::printf("configuration ok\n");
  return 0;
}

std::string buildName() {
  return "prepaid-portal " + std::string(core::buildVersion()) + " (revision " +
         std::string(core::buildRevision()) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  core::ignoreBrokenPipes();
  auto cl = core::parseCommandLine(argc, argv);
  if (!cl) {
    std::fputs(cl.error().output.c_str(), stderr);
    return cl.error().exitStatus;
  }
  const core::options opts = std::move(*cl);
  if (opts.version) {
    std::printf("%s\n", buildName().c_str());
    return 0;
  }
  if (opts.check) return checkOnly(opts);

  auto read = core::loadConfig(opts.confFile);
  if (!read) fail(read.error());
  core::config settings = std::move(*read);
  applyCommandLine(opts, settings);
  core::setDebugLogging(settings.Debug);
  auto inherited = core::inheritedListener();
  if (!inherited) fail(inherited.error());
  // Malformed addresses are configuration errors; the listener's own errors come later.
  if (!*inherited)
    if (auto addr = http::parseListenAddress(settings.Port); !addr) fail(addr.error());
  if (!settings.AdminPort.empty())
    if (auto addr = http::parseListenAddress(settings.AdminPort); !addr)
      fail("admin: " + addr.error());
  core::setLogFormat(settings.LogFormat == "json" ? core::LogFormat::Json : core::LogFormat::Text);
  auto first = makeSite(std::move(settings));
  if (!first) fail(first.error());
  CurrentSite current(std::move(*first));
  // Restart-only settings stay as they were at start-up, whatever a reload brings.
  const core::config cfg = current.load()->app->settings;
  metrics::setBuildInfo(core::buildVersion(), core::buildRevision());

  static std::atomic<bool> stopAsked{false};
  static std::atomic<http::Server*> running{nullptr};
  // Before the server starts its threads, so that they inherit the blocked signals;
  // SIGHUP first, so that the stop signals' thread has it blocked too.
  core::watchReloadSignal([&opts, &current] {
    if (stopAsked.load()) {
      core::logHandler("warn", "SIGHUP received while shutting down: ignored");
      return;
    }
    reload(opts, current);
  });
  core::watchStopSignals([timeout = cfg.ShutdownTimeout](std::string_view sig) {
    core::notifyStopping();
    core::logHandler("info", std::string(sig) + " received: shutting down, waiting up to " +
                                 std::to_string(timeout) + "s for requests in flight");
    stopAsked = true;
    if (auto* s = running.load()) s->shutdown();
  });
  http::Server server(
      [&current](http::ResponseWriter& w, http::Request& r) {
        auto site = current.load();  // kept until the request is answered
        site->handler(w, r);
      },
      pages::serverOptions(cfg, [&current] { return current.load(); }));
  // The admin listener first: once the public port answers, so do the probes.
  std::unique_ptr<http::Server> adminServer;
  if (!cfg.AdminPort.empty()) adminServer = startAdmin(cfg.AdminPort, server, current);
  std::string where;
  if (*inherited) {
    where = "the socket passed by systemd";
    if (auto listening = server.listenOn(**inherited); !listening) {
      if (adminServer) adminServer->stop();
      fail(listening.error());
    }
  } else {
    where = cfg.Port.empty() ? ":80" : cfg.Port;
    if (auto listening = server.listen(cfg.Port); !listening) {
      if (adminServer) adminServer->stop();  // its threads must not outlive exit()
      fail(listening.error(), kExitListen);
    }
  }
  core::logHandler("info", buildName() + " serving on " + where);
  running = &server;
  if (stopAsked) server.shutdown();
  core::notifyReady();
  // Declared after the server, so it stops before the server goes.
  core::Watchdog watchdog(
      [&server](std::chrono::milliseconds within) { return server.responsive(within); });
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
