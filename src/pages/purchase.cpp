/*
 * Takes a card payment and shows the purchase page. A POST sends the card data to the backend and
 * answers with a redirect to the same path; the outcome travels through the session as a one-time
 * error, or as a success message with a receipt in JSON. The request that follows takes those
 * entries out, decodes the receipt and fills the page. encodeReceipt and decodeReceipt must agree
 * on the JSON keys, and "pre" and "post" are read by keptMoney.
 */
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "backend/backend.hpp"
#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/page_builder.hpp"
#include "pages/remember.hpp"
#include "pages/request_log.hpp"
#include "view/funcs.hpp"
#include "view/text_forms.hpp"

namespace pages {
namespace {

// Shown when the error says the payment may have taken effect, so it sends the customer to the
// history first.
constexpr std::string_view kPaymentUncertain =
    N_("We could not confirm your payment. It may have gone through: check your history before "
       "paying again.");
// The remaining case, neither busy nor possibly effective, which is why it can invite another try.
constexpr std::string_view kPaymentFailed =
    N_("Failed processing the request, please try again later");

// Removes spaces only: "4000 0000" becomes "40000000", while "4000-0000" keeps its dash.
std::string withoutBlanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

// The customer's confirmation: the meter token is what they key into the meter.
// Stored in English; the page shows it in its language (view/text_forms.hpp).
std::string confirmation(const backend::APIResponse& reply) {
  // A payment can succeed without a token; the message then must not promise one.
  if (reply.STSToken.empty()) return N_("Payment received, thank you.");
  return view::compose(view::texts::kPaymentWithToken, 0,
                       {{"token", view::formatSTS(reply.STSToken)}});
}

// The receipt of a payment, kept in the session until the page shows it once. Its
// amounts are kept as numbers with the backend's symbols: the page prints them in its
// own language.
std::string encodeReceipt(const backend::APIResponse& reply, std::string_view submittedAmount,
                          const User& user) {
  double amount = reply.Amount;
  // Example: a reply with 0 and a form value of "50.00" give a receipt of 50; a reply with 48.5
  // keeps 48.5 whatever was typed.
  if (amount <= 0) {
    // Some backends do not echo the amount; the customer's own figure is what was paid.
    double submitted = 0;
    // The whole text must be a number. "12,50" stops at the comma and is rejected, leaving the
    // reply's amount. from_chars also accepts "inf" and "nan", hence the isfinite test.
    auto [end, ec] = std::from_chars(submittedAmount.data(),
                                     submittedAmount.data() + submittedAmount.size(), submitted);
    if (ec == std::errc{} && end == submittedAmount.data() + submittedAmount.size() &&
        std::isfinite(submitted))
      amount = submitted;
  }
  boost::json::object o;
  o["date"] = reply.TransDate;
  o["transaction"] = reply.Transaction;
  // One of the two symbols is empty: "R" as the place puts the symbol after the amount, anything
  // else before it. They serve the balance as well as the amount.
  auto [pre, post] = moneySymbols(reply);
  o["amount"] = amount;
  o["pre"] = pre;
  o["post"] = post;
  o["units"] = reply.PurchasedKWH;
  o["token"] = reply.STSToken;
  o["account"] = user.Account;
  o["meter"] = user.SerialNumber;
  // The new balance only when the reply carries one.
  if (reply.Wallet != 0 || reply.UnitWallet != 0) {
    // Leaving the keys out when both wallets are zero makes decodeReceipt return an empty Balance
    // instead of a printed zero.
    o["balance"] = static_cast<double>(reply.Wallet);
    o["balanceUnits"] = reply.UnitWallet;
  }
  return boost::json::serialize(o);
}

// Tolerant reader for encodeReceipt's JSON. Empty text, broken JSON or a value that is not an
// object gives no receipt; a missing field or one of the wrong type leaves that field at its
// default.
std::optional<view::Receipt> decodeReceipt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  view::Receipt r;
  auto str = [&](std::string_view key) {
    const auto* f = o.if_contains(key);
    return f && f->is_string() ? std::string(f->get_string()) : std::string();
  };
  r.Date = str("date");
  // Formatted now rather than when the payment was made, so the amount follows the language of the
  // request that shows it.
  r.Amount = keptMoney(o, "amount");
  r.Token = str("token");
  r.Account = str("account");
  r.Meter = str("meter");
  r.Balance = keptMoney(o, "balance");
  if (const auto* u = o.if_contains("balanceUnits"); u && u->is_number())
    r.BalanceUnits = u->to_number<double>();
  // The number is stored as an integer and read back as one; a fractional value would be ignored,
  // whereas the units below accept any JSON number.
  if (const auto* t = o.if_contains("transaction"); t && t->is_int64())
    r.Transaction = t->get_int64();
  if (const auto* u = o.if_contains("units"); u && u->is_number()) r.Units = u->to_number<double>();
  return r;
}

Outcome makePurchase(const Context& app, http::Request& r, const User& user) {
  std::string ccnum = withoutBlanks(r.formValue("ccnum"));
  std::string expmth = r.formValue("expmth");
  std::string expyear = r.formValue("expyear");
  std::string cvv = r.formValue("cvv");
  std::string ccname = r.formValue("ccname");
  std::string email = r.formValue("email");
  std::string phone = r.formValue("phone");
  std::string zip = r.formValue("zip");
  std::string amount = r.formValue("amount");

  // The account comes from the signed-in user and not from the form. Apart from the spaces taken
  // out of the card number, the fields go to the backend as typed, so judging them is left to its
  // reply.
  backend::Params params{
      {"mode", "CC"},
      {"includereceipt", "yes"},
      {"account", user.Account},
      {"ccnum", ccnum},
      {"ccexpmth", expmth},
      {"ccexpyr", expyear},
      {"cccvv", cvv},
      {"ccname", ccname},
      {"ccemail", email},
      {"ccphone", phone},
      {"cczip", zip},
      {"amount", amount},
  };
  auto reply = callBackend(app, user, params);
  // A 401 ends the session and the request here, before a payment metric is counted. Other
  // failures come back from keepSession as success and go on to the redirect below.
  if (!reply)
    if (auto kept = keepSession(app, r, reply.error()); !kept) return kept.error();
  // A failed payment keeps what the customer typed, card data aside.
  if (!reply || reply->Error > 0) keepForm(r, keys::purchaseForm, kPurchaseKeptFields);

  // The redirect's default status is 303, so the browser fetches the page with GET and a reload
  // does not send the payment again.
  Redirect back(r.path);
  if (!reply) {
    // The metric says "error" when the call gave no usable reply, and "failure" when the backend
    // answered but reported a problem with the payment.
    metrics::countAction(metrics::Action::CardPayment, user.Portal, "error");
    core::logHandler("error", "failed vending " + core::logSafe(reply.error().text));
    // A payment that may have been taken must not be offered again.
    std::string_view text = reply.error().kind == backend::BackendError::Kind::Busy
                                ? kBackendBusyMessage
                            : reply.error().mayHaveTakenEffect ? kPaymentUncertain
                                                               : kPaymentFailed;
    back.messages.push_back({keys::purchaseError, std::string(text), kFailedWriting});
  } else if (reply->Error > 0) {
    metrics::countAction(metrics::Action::CardPayment, user.Portal, "failure");
    core::logHandler(
        "warn", "API reported a failure when processing payment: " + core::logSafe(reply->Message));
    back.messages.push_back({keys::purchaseError,
                             N_("There was a problem processing payment, verify card and "
                                "billing information and try again"),
                             kFailedWriting});
  } else {
    metrics::countAction(metrics::Action::CardPayment, user.Portal, "success");
    // Message and receipt have separate keys because showPage takes them separately. The receipt
    // gets the amount as typed, for backends that do not echo it.
    back.messages.push_back({keys::purchaseSuccess, confirmation(*reply), kFailedWriting});
    back.messages.push_back(
        {keys::purchaseReceipt, encodeReceipt(*reply, amount, user), kFailedWriting});
  }
  return back;
}

Outcome showPage(const Context& app, http::Request& r, const User& user) {
  view::Items items = pageItems(app);
  // Each take removes its entry, so reloading the page shows neither the messages nor the receipt
  // again.
  items.ErrorMessage = takeMessage(r, keys::purchaseError);
  items.SuccessMessage = takeMessage(r, keys::purchaseSuccess);
  items.Receipt = decodeReceipt(takeMessage(r, keys::purchaseReceipt));
  items.Form = takeForm(r, keys::purchaseForm);

  return Show{user.Portal, makePage(std::move(items), true)};
}

}  // namespace

Outcome purchaseHandler(const Context& app, http::Request& r, const User& user) {
  logRequest(r);
  // Methods other than POST, not just GET, show the page and charge nothing.
  if (r.method == "POST") {
    return makePurchase(app, r, user);
  } else {
    return showPage(app, r, user);
  }
}

}  // namespace pages
