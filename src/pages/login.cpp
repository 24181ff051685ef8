#include <string>

#include "backend/client.hpp"
#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/portal.hpp"
#include "pages/print.hpp"
#include "pages/throttle.hpp"
#include "session/session.hpp"

namespace pages {

void loginHandler(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") {
    core::logHandler("warn", "got request of type " + core::logSafe(r.method));
    http::error(w, "method " + r.method + " is not allowed", 405);
    return;
  }

  std::string portal = r.formValue("portal");
  if (portal.empty()) {
    if (!storeMessage(w, r, "loginMessage", "No portal given")) return;
    core::logHandler("error", "No portal selected at login screen");
    http::redirect(w, r, "/", 303);
    return;
  }
  std::string account = r.formValue("account");
  if (account.empty()) {
    if (!storeMessage(w, r, "loginMessage", "Account number is required to login to the system"))
      return;
    core::logHandler("warn", "no account number given at login screen");
    http::redirect(w, r, "/", 303);
    return;
  }
  std::string password = r.formValue("password");
  if (password.empty()) {
    if (!storeMessage(w, r, "loginMessage", "Account password is required to login to the system"))
      return;
    core::logHandler("warn", "no account password given at login screen");
    http::redirect(w, r, "/", 303);
    return;
  }

  if (refuseWhenThrottled(w, r, portal, account, "loginMessage")) return;
  core::logHandler("debug", "attempting login for account " + core::logSafe(account));
  std::string apiURL = portalURL(portal);
  core::logHandler("debug", "apiURL == " + apiURL);

  backend::Params params{{"mode", "authtest"}, {"account", account}};
  auto [reply, err] = backend::sendAPIRequest(portal, account, password, params);

  if (err) {
    core::logHandler("error", "error: " + core::logSafe(*err));
    // A reply decoded in part is a backend fault, not refused credentials.
    if (!reply.Status.empty() || reply.Error != 0) {
      metrics::countAction(metrics::Action::SignIn, portal, "error");
      core::logHandler("error",
                       "error parsing API URL: " + apiURL + " error: " + core::logSafe(*err));
      http::error(w, *err, 500);
      return;
    }
    metrics::countAction(metrics::Action::SignIn, portal, "failure");
    countFailure(portal, account);
    if (!storeMessage(w, r, "loginMessage",
                      "Authentication failed, possibly incorrect username or password"))
      return;
    core::logHandler("warn", "authentication failed");
    http::redirect(w, r, "/", 303);
    return;
  }

  core::logHandler("debug", "response from server: " +
                                core::logSafe(printValue("%#v", backend::toValue(reply))));
  metrics::countAction(metrics::Action::SignIn, portal, "success");
  clearFailures(portal, account);

  auto& s = session::of(r);
  if (auto renewed = s.renewToken(); !renewed) {
    core::logHandler("fatal", "failed to regenerate session token: " + renewed.error());
    http::error(w, renewed.error(), 500);
    return;
  }
  User user{.Portal = portal,
            .Login = reply.Login,
            .Account = account,
            .Password = password,
            .SerialNumber = reply.SerialNumber};
  if (auto identified = identifySession(r); !identified) {
    core::logHandler("error", "error writing to session: " + identified.error());
    http::error(w, identified.error(), 500);
    return;
  }
  if (auto stored = s.putObject("user", encodeUser(user)); !stored) {
    core::logHandler("error", "error writing to session: " + stored.error());
    http::error(w, stored.error(), 500);
    return;
  }
  http::redirect(w, r, "/overview", 303);
}

}  // namespace pages
