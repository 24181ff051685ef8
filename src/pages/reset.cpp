/*
 * Answers the password reset form by making one backend call with the account number as user and
 * the phone number as password. The checks run from cheap to costly: method, empty fields,
 * throttle, the form of the credentials, and only then the backend. Refusals of the credentials
 * are counted against the throttle, while a busy or failing backend costs the customer no attempt.
 * Success redirects to "/" with a message.
 */
#include <string>

#include "backend/backend.hpp"
#include "backend/mask.hpp"
#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/throttle.hpp"
#include "tmpl/printf.hpp"
#include "view/record_value.hpp"
#include "view/text_forms.hpp"

namespace pages {
namespace {

// One text for the local refusal and for the backend's nonzero Error, so the customer cannot tell
// the two apart.
constexpr std::string_view kResetFailed =
    N_("password reset failed, possibly incorrect username or phone number");

}  // namespace

Outcome resetHandler(const Context& app, http::Request& r) {
  if (r.method != "POST") {
    core::logHandler("warn", "got request of type " + core::logSafe(r.method));
    return PlainError{"method " + r.method + " is not allowed", 405};
  }

  // The first empty field decides the message: with portal and account both empty, only the
  // missing portal is reported.
  std::string portal = r.formValue("portal");
  if (portal.empty())
    return backToLanding(N_("No portal given"), "error", "No portal selected at password reset screen");
  std::string account = r.formValue("account");
  if (account.empty())
    return backToLanding(N_("Account number is required to reset password"), "warn",
                         "no account number given for password reset");
  // The phone number is the password of the backend call: it is never logged.
  std::string phone = r.formValue("phonenumber");
  if (phone.empty())
    return backToLanding(N_("Phone Number is required to reset password"), "warn",
                         "no phone number given for password reset");

  // Made after the empty checks, so an incomplete form never reaches the throttle. Asking
  // allowed() comes before the backend call; the attempt is charged separately, by count(), once
  // the credentials are refused.
  Attempt attempt(app, portal, account);
  if (auto allowed = attempt.allowed(keys::loginMessage); !allowed) return allowed.error();
  if (!basicCredentialsOK(account, phone)) {
    // Counted and answered like a wrong phone number; the backend is not asked.
    core::logHandler("warn",
                     "password reset refused before the backend: the account number or phone "
                     "number holds a control character, or the account number a colon");
    metrics::countAction(metrics::Action::PasswordReset, portal, "failure");
    attempt.count();
    return backToLanding(std::string(kResetFailed), "warn", "password reset failed");
  }
  core::logHandler("debug", "password reset requested for account " + core::logSafe(account));
  std::string apiURL = app.backend->portalURL(portal);
  core::logHandler("debug", "apiURL == " + apiURL);

  backend::Params params{{"mode", "resetaccount"}, {"portal", portal}};
  auto reply = app.backend->sendAPIRequest(portal, account, phone, params);
  if (!reply) {
    // Tested before the status below, so a busy answer returns without count().
    if (auto busy = busyAnswer(reply.error())) {
      metrics::countAction(metrics::Action::PasswordReset, portal, "error");
      return std::move(*busy);
    }
    const std::string& err = reply.error().text;
    // The phone number is the call's password: a 401 or 403 refuses it.
    if (long status = statusOf(reply.error()); status == 401 || status == 403) attempt.count();
    metrics::countAction(metrics::Action::PasswordReset, portal, "error");
    core::logHandler("error", "error: " + core::logSafe(err));
    core::logHandler("error", "error parsing API URL: " + apiURL + " error: " + core::logSafe(err));
    return PlainError{err};
  }
  // The call itself worked, but the reply refuses the reset: the metric says "failure", where a
  // call that did not work says "error".
  if (reply->Error != 0) {
    metrics::countAction(metrics::Action::PasswordReset, portal, "failure");
    attempt.count();
    core::logHandler("error", "error number: " + std::to_string(reply->Error));
    return backToLanding(std::string(kResetFailed), "warn", "password reset failed");
  }
  // Masked first and formatted afterwards, so the log line is built from the masked reply alone.
  core::logHandler("debug", "response from server: " +
                                core::logSafe(tmpl::formatValue(
                                    "%#v", view::toValue(backend::maskedForLog(*reply)))));
  metrics::countAction(metrics::Action::PasswordReset, portal, "success");
  return redirectWith("/", keys::loginInfo, N_("password reset succeeded"));
}

}  // namespace pages
