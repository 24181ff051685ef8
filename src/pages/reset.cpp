#include <string>

#include "backend/client.hpp"
#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/throttle.hpp"
#include "view/record_value.hpp"

namespace pages {

void resetHandler(const Context& app, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") {
    core::logHandler("warn", "got request of type " + core::logSafe(r.method));
    http::error(w, "method " + r.method + " is not allowed", 405);
    return;
  }

  std::string portal = r.formValue("portal");
  if (portal.empty()) {
    if (!storeMessage(w, r, keys::loginMessage, "No portal given")) return;
    core::logHandler("error", "No portal selected at password reset screen");
    http::redirect(w, r, "/", 303);
    return;
  }
  std::string account = r.formValue("account");
  if (account.empty()) {
    if (!storeMessage(w, r, keys::loginMessage, "Account number is required to reset password"))
      return;
    core::logHandler("warn", "no account number given for password reset");
    http::redirect(w, r, "/", 303);
    return;
  }
  // The phone number is the password of the backend call: it is never logged.
  std::string phone = r.formValue("phonenumber");
  if (phone.empty()) {
    if (!storeMessage(w, r, keys::loginMessage, "Phone Number is required to reset password"))
      return;
    core::logHandler("warn", "no phone number given for password reset");
    http::redirect(w, r, "/", 303);
    return;
  }

  Attempt attempt(app, portal, account);
  if (attempt.refused(w, r, keys::loginMessage)) return;
  if (!basicCredentialsOK(account, phone)) {
    // Counted and answered like a wrong phone number; the backend is not asked.
    core::logHandler("warn",
                     "password reset refused before the backend: the account number or phone "
                     "number holds a control character, or the account number a colon");
    metrics::countAction(metrics::Action::PasswordReset, portal, "failure");
    attempt.count();
    if (!storeMessage(w, r, keys::loginMessage,
                      "password reset failed, possibly incorrect username or phone number"))
      return;
    core::logHandler("warn", "password reset failed");
    http::redirect(w, r, "/", 303);
    return;
  }
  core::logHandler("debug", "password reset requested for account " + core::logSafe(account));
  std::string apiURL = app.backend.portalURL(portal);
  core::logHandler("debug", "apiURL == " + apiURL);

  backend::Params params{{"mode", "resetaccount"}, {"portal", portal}};
  auto reply = app.backend.sendAPIRequest(portal, account, phone, params);
  if (!reply) {
    if (answerBackendBusy(w, reply.error())) {
      metrics::countAction(metrics::Action::PasswordReset, portal, "error");
      return;
    }
    const std::string& err = reply.error().text;
    // The phone number is the call's password: a 401 or 403 refuses it.
    if (long status = statusOf(reply.error()); status == 401 || status == 403) attempt.count();
    metrics::countAction(metrics::Action::PasswordReset, portal, "error");
    core::logHandler("error", "error: " + core::logSafe(err));
    core::logHandler("error", "error parsing API URL: " + apiURL + " error: " + core::logSafe(err));
    http::error(w, err, 500);
    return;
  }
  if (reply->Error != 0) {
    metrics::countAction(metrics::Action::PasswordReset, portal, "failure");
    attempt.count();
    core::logHandler("error", "error number: " + std::to_string(reply->Error));
    if (!storeMessage(w, r, keys::loginMessage,
                      "password reset failed, possibly incorrect username or phone number"))
      return;
    core::logHandler("warn", "password reset failed");
    http::redirect(w, r, "/", 303);
    return;
  }
  core::logHandler("debug", "response from server: " +
                                core::logSafe(core::formatValue(
                                    "%#v", view::toValue(backend::maskedForLog(*reply)))));
  metrics::countAction(metrics::Action::PasswordReset, portal, "success");
  if (!storeMessage(w, r, keys::loginInfo, "password reset succeeded")) return;
  http::redirect(w, r, "/", 303);
}

}  // namespace pages
