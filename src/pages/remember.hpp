// What a customer was doing when the session stood in the way: the page they were going
// to, and the harmless fields of a form, kept in the session across a sign-in or a
// redirect back to the form.
#pragma once

#include <array>
#include <boost/json/fwd.hpp>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backend/backend.hpp"
#include "http/message.hpp"
#include "pages/outcome.hpp"
#include "view/page.hpp"

namespace pages {

struct Context;

namespace keys {
inline constexpr std::string_view returnTo = "returnTo";
inline constexpr std::string_view signInForm = "signInForm";
inline constexpr std::string_view purchaseForm = "purchaseForm";
inline constexpr std::string_view voucherReceipt = "voucherReceipt";
}  // namespace keys

// The purchase form's fields that may be kept: amount and contact, never card data.
inline constexpr std::array<std::string_view, 5> kPurchaseKeptFields = {"amount", "ccname", "email",
                                                                        "phone", "zip"};
// The sign-in form's: the utility and the account, never the password.
inline constexpr std::array<std::string_view, 2> kSignInKeptFields = {"portal", "account"};

// A path of this portal that a redirect may name: one leading "/", no second "/" or "\"
// after it, no backslash, control character or scheme, before or after percent-decoding.
bool isLocalPath(std::string_view path);

// Called by the access guard when a signed-out request meets an account page: remembers
// the page, and for a purchase form its kept fields.
void rememberDestination(http::Request& r);
// The remembered page, taken from the session; "/overview" when none is kept (or it
// fails the local check).
std::string takeDestination(http::Request& r);

// Keeps the named form fields of the request under `key` (best effort: a session that
// cannot take them keeps nothing); takeForm reads and removes them.
void keepForm(http::Request& r, std::string_view key, std::span<const std::string_view> fields);
std::optional<std::map<std::string, std::string>> takeForm(http::Request& r, std::string_view key);

// Goes on after a failed call unless the backend refused the session's credentials
// (401 after a password change elsewhere): then the session ends, and the answer sends
// the customer to "/" with a message to sign in again, the page they were on remembered.
OrAnswer<> keepSession(const Context& app, http::Request& r, const backend::BackendError& err);

// A successful voucher redemption's token and value, kept for the page the customer
// lands on, which shows them once.
void keepVoucherReceipt(http::Request& r, const backend::APIResponse& reply);
std::optional<view::Receipt> takeVoucherReceipt(http::Request& r);
// A kept receipt's amount under key (a number, with the symbols under "pre" and "post")
// as the page's language prints money; empty when it has none.
std::string keptMoney(const boost::json::object& o, std::string_view key);

// A voucher number as the backend should get it: the digits alone when it is digits
// once spaces and dashes are taken out, otherwise exactly as typed.
std::string voucherDigits(std::string_view typed);

}  // namespace pages
