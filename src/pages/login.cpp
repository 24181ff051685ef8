#include <string>

#include "backend/backend.hpp"
#include "backend/mask.hpp"
#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/remember.hpp"
#include "pages/throttle.hpp"
#include "session/session.hpp"
#include "tmpl/printf.hpp"
#include "view/record_value.hpp"
#include "view/text_forms.hpp"

namespace pages {
namespace {

constexpr std::string_view kAuthFailed =
    N_("Authentication failed, possibly incorrect username or password");

}  // namespace

Outcome loginHandler(const Context& app, http::Request& r) {
  if (r.method != "POST") {
    core::logHandler("warn", "got request of type " + core::logSafe(r.method));
    return PlainError{"method " + r.method + " is not allowed", 405};
  }

  // A failed sign-in comes back with the utility and account chosen (never the password).
  keepForm(r, keys::signInForm, kSignInKeptFields);
  std::string portal = r.formValue("portal");
  if (portal.empty())
    return backToLanding(N_("No portal given"), "error", "No portal selected at login screen");
  std::string account = r.formValue("account");
  if (account.empty())
    return backToLanding(N_("Account number is required to login to the system"), "warn",
                         "no account number given at login screen");
  std::string password = r.formValue("password");
  if (password.empty())
    return backToLanding(N_("Account password is required to login to the system"), "warn",
                         "no account password given at login screen");

  Attempt attempt(app, portal, account);
  if (auto allowed = attempt.allowed(keys::loginMessage); !allowed) return allowed.error();
  if (!basicCredentialsOK(account, password)) {
    // The backend would see another user name, or a password cut short: refused here and
    // counted like a wrong password, with the same answer.
    core::logHandler("warn",
                     "sign-in refused before the backend: the account number or password holds "
                     "a control character, or the account number a colon");
    metrics::countAction(metrics::Action::SignIn, portal, "failure");
    attempt.count();
    return backToLanding(std::string(kAuthFailed), "warn", "authentication failed");
  }
  // A new session may need revoking later; with no room to record that, none is issued.
  if (!app.store->roomForFlags()) {
    core::logHandler("error", "sign-in refused: the store holds RevocationCapacity (" +
                                  std::to_string(app.settings.RevocationCapacity) +
                                  ") revocations; new sign-ins resume as they expire");
    metrics::countAction(metrics::Action::SignIn, portal, "error");
    return redirectWith("/", keys::loginMessage,
                        N_("Signing in is not possible at the moment. Please try again later."));
  }
  core::logHandler("debug", "attempting login for account " + core::logSafe(account));
  std::string apiURL = app.backend->portalURL(portal);
  core::logHandler("debug", "apiURL == " + apiURL);

  backend::Params params{{"mode", "authtest"}, {"account", account}};
  auto reply = app.backend->sendAPIRequest(portal, account, password, params);

  if (!reply) {
    const backend::BackendError& err = reply.error();
    if (auto busy = busyAnswer(err)) {
      metrics::countAction(metrics::Action::SignIn, portal, "error");
      return std::move(*busy);
    }
    core::logHandler("error", "error: " + core::logSafe(err.text));
    // A reply that answered and then failed to decode is a backend fault; any other
    // failure reads as refused credentials.
    if (err.kind == backend::BackendError::Kind::Decode && err.answered) {
      metrics::countAction(metrics::Action::SignIn, portal, "error");
      core::logHandler("error",
                       "error parsing API URL: " + apiURL + " error: " + core::logSafe(err.text));
      return PlainError{err.text};
    }
    metrics::countAction(metrics::Action::SignIn, portal, "failure");
    // Refused credentials are a 401 or 403, or a 200 whose body is no JSON at all; a
    // transport failure, a time-out or any other status is the backend's trouble.
    long status = statusOf(err);
    if (status == 401 || status == 403 ||
        (err.kind == backend::BackendError::Kind::Decode && !err.answered))
      attempt.count();
    return backToLanding(std::string(kAuthFailed), "warn", "authentication failed");
  }

  core::logHandler("debug", "response from server: " +
                                core::logSafe(tmpl::formatValue(
                                    "%#v", view::toValue(backend::maskedForLog(*reply)))));
  metrics::countAction(metrics::Action::SignIn, portal, "success");
  attempt.clear();

  auto& s = session::of(r);
  if (auto renewed = s.renewToken(); !renewed)
    return serverError("fatal", "failed to regenerate session token: ", renewed.error());
  User user{.Portal = portal,
            .Login = reply->Login,
            .Account = account,
            .Password = password,
            .SerialNumber = reply->SerialNumber};
  if (auto identified = identifySession(r); !identified)
    return serverError("error", kErrorWriting, identified.error());
  if (auto stored = s.putObject("user", encodeUser(user)); !stored)
    return serverError("error", kErrorWriting, stored.error());
  (void)takeForm(r, keys::signInForm);
  return Redirect(takeDestination(r));
}

}  // namespace pages
