/*
 * Turns the configured key pairs into the cookie store and examines a configuration without
 * serving from it. cookieStore stops at the first bad pair, whereas checkConfiguration gathers the
 * problems of the ports, keys, Redis URL and templates in one list, so a single run shows them
 * together. configurationWarnings is separate: what it reports does not count as a problem.
 */
#include "pages/config_check.hpp"

#include <arpa/inet.h>

#include "http/listen_address.hpp"
#include "pages/template_sets.hpp"
#include "store/sentinel.hpp"
#include "view/render.hpp"

namespace pages {

std::expected<session::CookieStore, std::string> cookieStore(const core::config& cfg) {
  auto current = session::makeKeySet(cfg.HMACKey, cfg.BlockKey);
  if (!current) return std::unexpected(current.error());
  std::vector<session::KeySet> older;
  for (std::size_t i = 0; i < cfg.OldKeys.size(); ++i) {
    auto old = session::makeKeySet(cfg.OldKeys[i].HMACKey, cfg.OldKeys[i].BlockKey);
    // Positions are counted from 1, so a bad second pair reads "OldKeys 2: ...". One bad pair
    // fails the whole store.
    if (!old) return std::unexpected("OldKeys " + std::to_string(i + 1) + ": " + old.error());
    older.push_back(std::move(*old));
  }
  return session::CookieStore(std::move(*current), std::move(older));
}

std::vector<std::string> checkConfiguration(const core::config& cfg) {
  std::vector<std::string> problems;
  // As the listeners read them at start-up; an empty AdminPort means none.
  if (auto port = http::parseListenAddress(cfg.Port); !port)
    problems.push_back("Port: " + port.error());
  if (!cfg.AdminPort.empty())
    if (auto admin = http::parseListenAddress(cfg.AdminPort); !admin)
      problems.push_back("AdminPort: " + admin.error());
  // The store is built only for its error and then dropped; makeContext stops on the same one.
  if (auto store = cookieStore(cfg); !store) problems.push_back(store.error());
  if (!cfg.Redis.empty())
    if (auto address = store::checkRedisURL(cfg.Redis); !address)
      problems.push_back(address.error());
  std::vector<std::string> portals;
  for (const auto& [key, portal] : cfg.Portals) portals.push_back(key);
  const view::Renderer renderer(cfg.BaseDir);
  for (const auto& [label, files] : everyTemplateSet(portals, cfg.ErrorPages))
    if (auto ok = renderer.checkTemplates(files); !ok)
      problems.push_back(label + ": " + ok.error());
  return problems;
}

namespace {

// No name is resolved: "localhost" is the one name accepted, and any other text that is not an
// address literal counts as non-loopback.
bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

std::vector<std::string> configurationWarnings(const core::config& cfg) {
  std::vector<std::string> warnings;
  if (cfg.ShutdownTimeout >= kUnitStopSeconds)
    warnings.push_back("warning: ShutdownTimeout " + std::to_string(cfg.ShutdownTimeout) +
                       " s is not below the unit's TimeoutStopSec (" +
                       std::to_string(kUnitStopSeconds) +
                       " s): systemd kills the portal before requests in flight finish");
  // An AdminPort that cannot be parsed gives no warning here, since checkConfiguration reports it.
  if (!cfg.AdminPort.empty())
    if (auto admin = http::parseListenAddress(cfg.AdminPort); admin && !isLoopback(admin->host))
      warnings.push_back("warning: AdminPort \"" + cfg.AdminPort +
                         "\" is not a loopback address: health, readiness and metrics are "
                         "open to the network");
  return warnings;
}

}  // namespace pages
