#include <array>
#include <string>

#include "core/config.hpp"
#include "core/log.hpp"
#include "pages/handlers.hpp"
#include "pages/template_sets.hpp"
#include "pages/messages.hpp"
#include "pages/request_log.hpp"
#include "session/session.hpp"
#include "view/render.hpp"

namespace pages {

void rootHandler(http::ResponseWriter& w, http::Request& r) {
  if (r.path != "/") {
    logNotFound(r);
    http::notFound(w, r);
    return;
  }
  logRootRequest(r);

  if (auto [user, err] = checkAuth(r); !err) {
    core::logHandler("info", "authenticated user found, redirecting to overview");
    http::redirect(w, r, "/overview", 303);
    return;
  }

  const auto& cfg = core::cfg;
  view::Items items;
  items.Portal.emplace();
  for (const auto& [key, portal] : cfg.Portals) (*items.Portal)[portal.Name] = portal.DisplayName;
  items.QuickPay = cfg.QuickPay;
  // A visitor's voucher is redeemed with the system credentials, so without them the
  // block would only lead to a failure.
  items.PlenxCards = cfg.PlenxCards && !cfg.SystemUser.empty() && !cfg.SystemPass.empty();

  items.InfoMessage = takeMessage(r, "loginIMessage");
  if (!items.InfoMessage.empty()) core::logHandler("debug", core::logSafe(items.InfoMessage));

  view::Page page;
  page.LoggedIn = false;
  page.Message = takeMessage(r, "loginMessage");
  if (!page.Message.empty()) core::logHandler("debug", core::logSafe(page.Message));
  page.PageItems = std::move(items);

  static const auto files = templateFiles(PageSet::Landing, {});
  view::render(w, files, page);
}

void logoutHandler(http::ResponseWriter& w, http::Request& r) {
  revokeSession(r);
  auto& s = session::of(r);
  if (auto destroyed = s.destroy(w); !destroyed) {
    core::logHandler("error", "failed to destroy session data: " + destroyed.error());
    (void)s.clear();
    http::error(w, destroyed.error(), 500);
    return;
  }
  http::redirect(w, r, "/", 303);
}

}  // namespace pages
