#include "pages/routes.hpp"

#include "http/static_files.hpp"
#include "pages/handlers.hpp"

namespace pages {

void registerRoutes(http::Router& router, const std::string& baseDir) {
  for (const char* tree : {"static/css", "static/js", "static/img", "static/portal"}) {
    std::string pattern = "/" + std::string(tree) + "/";
    router.handle(pattern, http::stripPrefix(pattern, http::fileServer(baseDir + tree)));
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
  router.handle("/", rootHandler);
}

}  // namespace pages
