/*
 * Assembles the one Context from the settings, each part built from those before it. The clock
 * comes first because the sessions and the store capture it, then the cookie keys, the store, the
 * message catalogs, the backend client and the renderer. The first failure returns its text and no
 * Context is made. The settings are read throughout and handed over only at the end.
 */
#include "pages/context.hpp"

#include <chrono>
#include <filesystem>
#include <utility>

#include "backend/client.hpp"
#include "pages/config_check.hpp"
#include "pages/routes.hpp"

namespace pages {
namespace {

// "locale" beside the executable, where the build puts the compiled catalogs, or else
// where the package installs them relative to the program (bin/../share/prepaid-portal).
std::string defaultLocaleDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without the link the result is a relative path, which depends on the working directory.
  if (ec) return "locale";
  auto built = exe.parent_path() / "locale";
  if (std::filesystem::is_directory(built, ec)) return built.string();
  // For /usr/bin/app the first candidate is /usr/bin/locale and the second
  // /usr/share/prepaid-portal/locale.
  auto installed = exe.parent_path().parent_path() / "share" / "prepaid-portal" / "locale";
  if (std::filesystem::is_directory(installed, ec)) return installed.string();
  // With neither directory present the path beside the executable is returned unchecked, and
  // Catalogs::load decides what comes of it.
  return built.string();
}

}  // namespace

std::expected<std::unique_ptr<Context>, std::string> makeContext(
    core::config settings, std::shared_ptr<store::Store> store,
    std::shared_ptr<const util::Clock> clock, std::shared_ptr<const backend::Backend> backend) {
  // The system clock lives as long as the process: shared without an owner.
  if (!clock)
    clock = std::shared_ptr<const util::Clock>(std::shared_ptr<void>(), &util::systemClock());
  auto cookies = cookieStore(settings);
  if (!cookies) return std::unexpected(cookies.error());
  session::ManagerOptions sessionOptions;
  sessionOptions.secure = settings.CookieSecure;
  // The lambda holds its own share of the clock, so it can outlive this function. The null default
  // must have been replaced by now, or the copy would be null too.
  sessionOptions.clock = [clock] { return clock->wall(); };
  session::Manager sessions(std::move(*cookies), std::chrono::minutes(30), std::chrono::hours(3),
                            sessionOptions);

  // A given store wins over the Redis setting, which is then not read here.
  if (!store && !settings.Redis.empty()) {
    store::RedisOptions redis;
    redis.url = settings.Redis;
    redis.prefix = settings.RedisPrefix;
    redis.maxConnections = static_cast<std::size_t>(settings.WorkerThreads);
    redis.clock = [clock] { return clock->steady(); };
    auto shared = store::makeRedisStore(redis);
    if (!shared) return std::unexpected("error in setting Redis: " + shared.error());
    store = std::move(*shared);
  }
  // Reached without a store only when Redis is not configured. A Redis failure has already
  // returned above instead of falling back to memory, where replicas would not see each other's
  // revocations.
  if (!store) {
    store::MemoryOptions bounds;
    bounds.maxCounts = static_cast<std::size_t>(settings.StoreCapacity);
    bounds.maxFlags = static_cast<std::size_t>(settings.RevocationCapacity);
    bounds.clock = [clock] { return clock->steady(); };
    store = store::makeMemoryStore(std::move(bounds));
  }

  // A language offered by two portals appears twice in this list.
  std::vector<std::string> languages;
  for (const auto& [key, p] : settings.Portals)
    languages.insert(languages.end(), p.Languages.begin(), p.Languages.end());
  std::string localeDir = settings.LocaleDir.empty() ? defaultLocaleDir() : settings.LocaleDir;
  auto catalogs = view::Catalogs::load(localeDir, languages);
  if (!catalogs) return std::unexpected("error loading languages: " + catalogs.error());

  if (!backend) backend = std::make_shared<backend::Client>(settings);
  auto staticFiles = std::make_shared<http::FileCache>();
  view::Renderer renderer(settings.BaseDir,
                          view::templateFuncs(assetResolver(settings.BaseDir, staticFiles)));
  renderer.setErrorPages(settings.ErrorPages);
  // The settings are moved last, because the steps above still read them; anything new that needs
  // them must be built before this statement.
  return std::unique_ptr<Context>(new Context{.settings = std::move(settings),
                                              .backend = std::move(backend),
                                              .renderer = std::move(renderer),
                                              .sessions = std::move(sessions),
                                              .store = std::move(store),
                                              .staticFiles = std::move(staticFiles),
                                              .clock = std::move(clock),
                                              .catalogs = std::move(*catalogs)});
}

}  // namespace pages
