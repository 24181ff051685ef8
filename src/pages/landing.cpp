#include <string>

#include "core/log.hpp"
#include "pages/handlers.hpp"
#include "pages/page_builder.hpp"
#include "pages/messages.hpp"
#include "pages/remember.hpp"
#include "pages/request_log.hpp"
#include "session/session.hpp"

namespace pages {

void rootHandler(const Context& app, http::ResponseWriter& w, http::Request& r) {
  if (r.path != "/") {
    logNotFound(r);
    http::notFound(w, r);
    return;
  }
  logRootRequest(r);

  if (auto [user, err] = checkAuth(app, r); !err) {
    core::logHandler("info", "authenticated user found, redirecting to overview");
    http::redirect(w, r, "/overview", 303);
    return;
  }

  const auto& cfg = app.settings;
  view::Items items = pageItems(app);
  items.Portal.emplace();
  for (const auto& [key, portal] : cfg.Portals) (*items.Portal)[portal.Name] = portal.DisplayName;
  // A visitor's voucher is redeemed with the system credentials, so without them the
  // block would only lead to a failure.
  items.PlenxCards = cfg.PlenxCards && !cfg.SystemUser.empty() && !cfg.SystemPass.empty();

  items.Form = takeForm(r, keys::signInForm);
  items.Voucher = takeVoucherReceipt(r);
  items.InfoMessage = takeMessage(r, keys::loginInfo);
  if (!items.InfoMessage.empty()) core::logHandler("debug", core::logSafe(items.InfoMessage));

  std::string message = takeMessage(r, keys::loginMessage);
  if (!message.empty()) core::logHandler("debug", core::logSafe(message));
  renderPage(app, w, PageSet::Landing, {}, makePage(std::move(items), false, std::move(message)));
}

void logoutHandler(const Context& app, http::ResponseWriter& w, http::Request& r) {
  revokeSession(app, r);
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
