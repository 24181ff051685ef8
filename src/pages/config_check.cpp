#include "pages/config_check.hpp"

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
    if (!old) return std::unexpected("OldKeys " + std::to_string(i + 1) + ": " + old.error());
    older.push_back(std::move(*old));
  }
  return session::CookieStore(std::move(*current), std::move(older));
}

std::vector<std::string> checkConfiguration(const core::config& cfg) {
  std::vector<std::string> problems;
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

}  // namespace pages
