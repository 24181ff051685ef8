/*
 * Serves the sign-in page, the sign-out and the answer for unknown paths. The sign-in page gathers
 * what earlier requests left in the session, such as a form, a voucher receipt and messages, and
 * shows it to a visitor; a signed-in customer is sent on to the overview.
 */
#include <string>

#include "core/log.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/page_builder.hpp"
#include "pages/remember.hpp"
#include "pages/request_log.hpp"
#include "session/session.hpp"

namespace pages {

// Every path that no route takes: the root pattern receives it.
Outcome notFoundHandler(const Context&, http::Request& r) {
  logNotFound(r);
  return PlainError{"404 page not found", 404};
}

Outcome rootHandler(const Context& app, http::Request& r, const SignedIn& signedIn) {
  logRootRequest(r);

  // Returns before the session's form and messages are taken, so they stay untouched for a
  // signed-in customer.
  if (signedIn) {
    core::logHandler("info", "authenticated user found, redirecting to overview");
    return Redirect("/overview");
  }

  const auto& cfg = app.settings;
  view::Items items = pageItems(app);
  items.Portal.emplace();
  // Keyed by the portal's Name, not its settings key: two portals sharing a Name would give one
  // entry, the later one.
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
  return Show{{}, makePage(std::move(items), false, std::move(message))};
}

Outcome logoutHandler(const Context& app, http::Request& r) {
  // Must come before destroy, while the session still holds the identifier to revoke.
  revokeSession(app, r);
  auto& s = session::of(r);
  auto destroyed = s.destroy();
  // If destroying fails, the session is at least emptied. The result of clear is ignored because
  // the answer is a 500 either way.
  if (!destroyed) {
    (void)s.clear();
    return serverError("error", "failed to destroy session data: ", destroyed.error());
  }
  Redirect home("/");
  // destroy returns the cookie text, which has to travel with the redirect to reach the browser.
  home.headers.emplace_back("Set-Cookie", std::move(*destroyed));
  return home;
}

}  // namespace pages
