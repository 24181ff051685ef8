#include "pages/routes.hpp"

#include <array>

#include "http/compress.hpp"
#include "http/cross_origin.hpp"
#include "http/path.hpp"
#include "http/security_headers.hpp"
#include "http/static_files.hpp"
#include "pages/error_pages.hpp"
#include "pages/handlers.hpp"
#include "pages/request_scope.hpp"

namespace pages {

namespace {

constexpr std::array<std::string_view, 4> staticTrees = {"static/css", "static/js", "static/img",
                                                         "static/portal"};

}  // namespace

void registerRoutes(http::Router& router, const Context& app) {
  const std::string& baseDir = app.settings.BaseDir;
  for (std::string_view tree : staticTrees) {
    std::string pattern = "/" + std::string(tree) + "/";
    // A file's lifetime in caches; its validators still let a changed file show once
    // the lifetime is over (0: revalidate every time, as without the setting).
    http::FileServerOptions files{.cache = app.staticFiles, .maxAge = app.settings.StaticMaxAge};
    router.handle(pattern, http::stripPrefix(pattern, http::fileServer(baseDir + std::string(tree),
                                                                       std::move(files))));
  }
  using PageHandler = void (*)(const Context&, http::ResponseWriter&, http::Request&);
  auto page = [&app](PageHandler h) -> http::Handler {
    return [&app, h](http::ResponseWriter& w, http::Request& r) { h(app, w, r); };
  };
  router.handle("/purchase", page(purchaseHandler));
  router.handle("/settings", page(settingsHandler));
  router.handle("/history", page(historyHandler));
  router.handle("/overview", page(overviewHandler));
  router.handle("/plenxcard", page(plenxcardHandler));
  router.handle("/logout", page(logoutHandler));
  router.handle("/login", page(loginHandler));
  router.handle("/reset", page(resetHandler));
  router.handle("/help", page(helpHandler));
  router.handle("/download/transactions.csv", page(transactionsDownloadHandler));
  router.handle("/download/usage.csv", page(usageDownloadHandler));
  router.handle("/", page(rootHandler));
}

view::AssetResolver assetResolver(std::string baseDir, std::shared_ptr<http::FileCache> files) {
  return [baseDir = std::move(baseDir), files = std::move(files)](
             std::string_view path) -> std::expected<std::string, std::string> {
    std::string clean = http::cleanPath("/static/" + std::string(path));
    if (!isStaticPath(clean))
      return std::unexpected("asset: " + std::string(path) +
                             " is not a file of static/css, static/js, static/img or static/portal");
    // The tree's directory and the path below it, as its file server is given them.
    auto slash = clean.find('/', std::string_view("/static/").size());
    std::string root = baseDir + clean.substr(1, slash - 1);
    auto file = http::findFile(root, std::string_view(clean).substr(slash), *files);
    if (!file) return clean;
    return clean + "?v=" + http::versionOf(*file);
  };
}

bool isStaticPath(std::string_view path) {
  for (std::string_view tree : staticTrees) {
    if (path.size() > tree.size() + 1 && path[0] == '/' && path.substr(1, tree.size()) == tree &&
        path[tree.size() + 1] == '/')
      return true;
  }
  return false;
}

bool runsInline(const http::Request& r) {
  if (isStaticPath(r.path)) return true;
  return (r.path == "/" || r.path == "/help") && !r.headers.has("Cookie");
}

bool actsOnGet(std::string_view path) {
  return path == "/logout" || path == "/plenxcard";
}

http::Handler siteHandler(const http::Router& router, const Context& app) {
  http::CrossOriginOptions options;
  const auto& trusted = app.settings.TrustedOrigins;
  options.trustedOrigins.insert(trusted.begin(), trusted.end());
  options.actsOnGet = actsOnGet;
  http::Handler routes = router.handler();
  if (app.settings.ErrorPages) routes = withErrorPages(app, std::move(routes));
  return withRequestScope(
      router, app,
      http::protectCrossOrigin(std::move(options), app.sessions.wrap(std::move(routes))));
}

void finishAnswer(const http::Request& r, http::ResponseWriter& w,
                  const std::string& contentSecurityPolicy) {
  http::addSecurityHeaders(w, contentSecurityPolicy, isStaticPath(r.path));
  // Static files are encoded (or not) by their file server, from copies made once.
  if (!isStaticPath(r.path)) http::compressAnswer(r, w);
}

}  // namespace pages
