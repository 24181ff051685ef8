// The page handlers, one per route; each is given the application context.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "http/message.hpp"
#include "pages/auth.hpp"
#include "pages/context.hpp"
#include "pages/outcome.hpp"

namespace pages {

// Each page's signature says who may ask for it (see routes.hpp): a visitor's page is
// served without a user lookup, a customer's only to a signed-in customer, and a page
// open to either gets the access guard's verdict.
Outcome rootHandler(const Context& app, http::Request& r, const SignedIn& signedIn);
Outcome notFoundHandler(const Context& app, http::Request& r);
Outcome logoutHandler(const Context& app, http::Request& r);
Outcome loginHandler(const Context& app, http::Request& r);
Outcome resetHandler(const Context& app, http::Request& r);
Outcome overviewHandler(const Context& app, http::Request& r, const User& user);
Outcome historyHandler(const Context& app, http::Request& r, const User& user);
Outcome settingsHandler(const Context& app, http::Request& r, const User& user);
Outcome purchaseHandler(const Context& app, http::Request& r, const User& user);
Outcome plenxcardHandler(const Context& app, http::Request& r, const SignedIn& signedIn);
Outcome helpHandler(const Context& app, http::Request& r, const SignedIn& signedIn);
Outcome transactionsDownloadHandler(const Context& app, http::Request& r, const User& user);
Outcome usageDownloadHandler(const Context& app, http::Request& r, const User& user);

// The currency symbol's place for the user's portal: {PreMoney, PostMoney}, at most one
// non-empty; a failed lookup is logged and gives two empty texts.
std::pair<std::string, std::string> getMoneySymbols(const Context& app, const User& user);
// The same from a reply that carries "mnyplace" and "mnysymbol": behind the amount for
// "R", in front of it otherwise.
std::pair<std::string, std::string> moneySymbols(const backend::APIResponse& reply);

// The overview's low-credit warning: at most `lowCreditDays` estimated days left, or no
// credit of either kind (money, energy) left.
bool lowCredit(const backend::APIResponse& reply, std::int64_t lowCreditDays);

}  // namespace pages
