#include "pages/routes.hpp"

#include <array>

#include "http/cross_origin.hpp"
#include "http/security_headers.hpp"
#include "http/static_files.hpp"
#include "pages/handlers.hpp"

namespace pages {

namespace {

constexpr std::array<std::string_view, 4> staticTrees = {"static/css", "static/js", "static/img",
                                                         "static/portal"};

}  // namespace

void registerRoutes(http::Router& router, const std::string& baseDir) {
  for (std::string_view tree : staticTrees) {
    std::string pattern = "/" + std::string(tree) + "/";
    router.handle(pattern,
                  http::stripPrefix(pattern, http::fileServer(baseDir + std::string(tree))));
  }
  router.handle("/purchase", purchaseHandler);
  router.handle("/settings", settingsHandler);
  router.handle("/history", historyHandler);
  router.handle("/overview", overviewHandler);
  router.handle("/plenxcard", plenxcardHandler);
  router.handle("/logout", logoutHandler);
  router.handle("/login", loginHandler);
  router.handle("/reset", resetHandler);
  router.handle("/help", helpHandler);
  router.handle("/download/transactions.csv", transactionsDownloadHandler);
  router.handle("/download/usage.csv", usageDownloadHandler);
  router.handle("/", rootHandler);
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

http::Handler siteHandler(const http::Router& router, const session::Manager& sessions,
                          const std::vector<std::string>& trustedOrigins) {
  http::CrossOriginOptions options;
  options.trustedOrigins.insert(trustedOrigins.begin(), trustedOrigins.end());
  options.actsOnGet = actsOnGet;
  return http::protectCrossOrigin(std::move(options), sessions.wrap(router.handler()));
}

void finishAnswer(const http::Request& r, http::ResponseWriter& w,
                  const std::string& contentSecurityPolicy) {
  http::addSecurityHeaders(w, contentSecurityPolicy, isStaticPath(r.path));
}

}  // namespace pages
