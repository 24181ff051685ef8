/*
 * Redeems a voucher for a visitor or a signed-in customer and answers with a redirect that carries
 * the result message. Who is asking decides the account, the credentials, the message key and the
 * target page. A slot in the account's failure budget is reserved before the backend is asked, and
 * only a reply with a non-zero Error keeps it taken; otherwise the Attempt gives it back when the
 * handler returns.
 */
#include <optional>
#include <string>

#include "backend/backend.hpp"
#include "backend/mask.hpp"
#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/remember.hpp"
#include "pages/request_log.hpp"
#include "pages/throttle.hpp"
#include "session/session.hpp"
#include "tmpl/printf.hpp"
#include "view/record_value.hpp"
#include "view/text_forms.hpp"

namespace pages {

Outcome plenxcardHandler(const Context& app, http::Request& r, const SignedIn& signedIn) {
  logRequest(r);

  // A copy, so filling in the system credentials below leaves signedIn untouched.
  User user = signedIn.value_or(User{});
  std::string account;
  std::string_view messageKey;
  std::string target;
  if (signedIn) {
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
  bool visitor = !signedIn;
  // Stays empty for a blank card, which costs no slot. It is declared out here so that the slot is
  // held until the backend's reply has been judged.
  std::optional<Attempt> attempt;
  if (!card.empty()) {
    attempt.emplace(app, user.Portal, account);
    if (auto allowed = attempt->allowed(messageKey, target,
                                        visitor ? throttleMessage : accountThrottleMessage);
        !allowed)
      return allowed.error();
  }

  std::string message;
  if (card.empty()) {
    core::logHandler("error", "No PlenxCard provided");
    message = N_("No PlenxCard Provided.");
  } else {
    backend::Params params{{"mode", "vend"},
                           {"submode", "pc"},
                           {"return", "json"},
                           {"account", account},
                           {"plenxcard", voucherDigits(card)}};
    auto reply = callBackend(app, user, params);
    // A visitor's call ran on the system credentials, so its error says nothing about a session of
    // their own.
    if (!reply && !visitor)
      if (auto kept = keepSession(app, r, reply.error()); !kept) return kept.error();
    if (reply && reply->Error == 0) keepVoucherReceipt(r, *reply);
    if (!reply) {
      // Three results are told apart: "error" when there is no reply, "failure" when the backend
      // refused the voucher, "success" when Error is 0.
      metrics::countAction(metrics::Action::VoucherRedemption, user.Portal, "error");
      core::logHandler("info", "err: " + core::logSafe(reply.error().text));
      message = reply.error().kind == backend::BackendError::Kind::Busy
                    ? std::string(kBackendBusyMessage)
                    : N_("Something went wrong. Please try again later.");
    } else {
      core::logHandler("info",
                       "response: " + core::logSafe(tmpl::formatValue(
                                          "%+v", view::toValue(backend::maskedForLog(*reply)))));
      metrics::countAction(metrics::Action::VoucherRedemption, user.Portal,
                           reply->Error != 0 ? "failure" : "success");
      // attempt holds a value here because this branch has a non-empty card. A call without a
      // reply took the branch above, so it does not count against the account.
      if (reply->Error != 0) attempt->count();
      message = reply->Error != 0 ? reply->Message : N_("Voucher applied to your account successfully");
    }
  }

  return redirectWith(std::move(target), messageKey, std::move(message));
}

}  // namespace pages
