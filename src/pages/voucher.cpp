#include <optional>
#include <string>

#include "backend/client.hpp"
#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/remember.hpp"
#include "pages/request_log.hpp"
#include "pages/throttle.hpp"
#include "session/session.hpp"
#include "view/record_value.hpp"

namespace pages {

void plenxcardHandler(const Context& app, http::ResponseWriter& w, http::Request& r) {
  logRequest(r);

  auto [user, authErr] = checkAuth(app, r);
  std::string account;
  std::string messageKey;
  std::string target;
  if (!authErr) {
    account = user.Account;
    messageKey = keys::overviewMessage;
    target = "/overview";
  } else {
    // A visitor redeems for any account with the system credentials; this user is
    // never stored.
    user.Portal = r.formValue("portal");
    user.Account = app.settings.SystemUser;
    user.Password = app.settings.SystemPass;
    account = r.formValue("AccountOrMeterNumber");
    messageKey = keys::loginInfo;
    target = "/";
  }

  std::string card = r.formValue("PlenxCard");
  core::logHandler("info", std::string("plenxcard: ") + (card.empty() ? "" : "***"));

  // Refused redemptions count against the account's budget: the account named by a
  // visitor, a customer's own.
  bool visitor = authErr.has_value();
  std::optional<Attempt> attempt;
  if (!card.empty()) {
    attempt.emplace(app, user.Portal, account);
    if (attempt->refused(w, r, messageKey, target,
                         visitor ? throttleMessage : accountThrottleMessage))
      return;
  }

  std::string message;
  if (card.empty()) {
    core::logHandler("error", "No PlenxCard provided");
    message = "No PlenxCard Provided.";
  } else {
    backend::Params params{{"mode", "vend"},
                           {"submode", "pc"},
                           {"return", "json"},
                           {"account", account},
                           {"plenxcard", voucherDigits(card)}};
    auto reply = callBackend(app, user, params);
    if (!reply && !visitor && endRefusedSession(app, w, r, reply.error())) return;
    if (reply && reply->Error == 0) keepVoucherReceipt(r, *reply);
    if (!reply) {
      metrics::countAction(metrics::Action::VoucherRedemption, user.Portal, "error");
      core::logHandler("info", "err: " + core::logSafe(reply.error().text));
      message = reply.error().kind == backend::BackendError::Kind::Busy
                    ? std::string(kBackendBusyMessage)
                    : "Something went wrong. Please try again later.";
    } else {
      core::logHandler("info",
                       "response: " + core::logSafe(core::formatValue(
                                          "%+v", view::toValue(backend::maskedForLog(*reply)))));
      metrics::countAction(metrics::Action::VoucherRedemption, user.Portal,
                           reply->Error != 0 ? "failure" : "success");
      if (reply->Error != 0) attempt->count();
      message = reply->Error != 0 ? reply->Message : "Voucher applied to your account successfully";
    }
  }

  if (auto stored = session::of(r).putString(messageKey, std::move(message)); !stored) {
    core::logHandler("error", "error writing to session: " + stored.error());
    http::error(w, stored.error(), 500);
    return;
  }
  http::redirect(w, r, target, 303);
}

}  // namespace pages
