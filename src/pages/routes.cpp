#include "pages/routes.hpp"

#include <array>

#include "http/cross_origin.hpp"
#include "http/security_headers.hpp"
#include "http/static_files.hpp"
#include "pages/error_pages.hpp"
#include "pages/handlers.hpp"
#include "pages/language.hpp"

namespace pages {

namespace {

constexpr std::array<std::string_view, 4> staticTrees = {"static/css", "static/js", "static/img",
                                                         "static/portal"};

}  // namespace

void registerRoutes(http::Router& router, const Context& app) {
  const std::string& baseDir = app.settings.BaseDir;
  const std::int64_t maxAge = app.settings.StaticMaxAge;
  for (std::string_view tree : staticTrees) {
    std::string pattern = "/" + std::string(tree) + "/";
    http::Handler files =
        http::stripPrefix(pattern, http::fileServer(baseDir + std::string(tree)));
    // A file's lifetime in caches; its validators still let a changed file show once
    // the lifetime is over (0: revalidate every time, as without the setting).
    if (maxAge > 0)
      files = [files = std::move(files), maxAge](http::ResponseWriter& w, http::Request& r) {
        files(w, r);
        if (w.status() == 200 || w.status() == 206 || w.status() == 304)
          w.header().set("Cache-Control", "max-age=" + std::to_string(maxAge));
      };
    router.handle(pattern, std::move(files));
  }
  using PageHandler = void (*)(const Context&, http::ResponseWriter&, http::Request&);
  auto page = [&app](PageHandler h) -> http::Handler {
    return [&app, h](http::ResponseWriter& w, http::Request& r) { h(app, w, r); };
  };
  router.handle("/purchase", page(purchaseHandler));
  router.handle("/settings", page(settingsHandler));
  router.handle("/history", page(historyHandler));
  router.handle("/history/receipt", page(receiptHandler));
  router.handle("/overview", page(overviewHandler));
  router.handle("/plenxcard", page(plenxcardHandler));
  router.handle("/logout", page(logoutHandler));
  router.handle("/login", page(loginHandler));
  router.handle("/reset", page(resetHandler));
  router.handle("/help", page(helpHandler));
  router.handle("/language", page(languageHandler));
  router.handle("/download/transactions.csv", page(transactionsDownloadHandler));
  router.handle("/download/usage.csv", page(usageDownloadHandler));
  router.handle("/", page(rootHandler));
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
  routes = withLanguage(app, std::move(routes));
  return http::protectCrossOrigin(std::move(options), app.sessions.wrap(std::move(routes)));
}

void finishAnswer(const http::Request& r, http::ResponseWriter& w,
                  const std::string& contentSecurityPolicy) {
  http::addSecurityHeaders(w, contentSecurityPolicy, isStaticPath(r.path));
}

}  // namespace pages
