// The page handlers, one per route; each is given the application context.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "http/message.hpp"
#include "pages/auth.hpp"
#include "pages/context.hpp"

namespace pages {

void rootHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void logoutHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void loginHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void resetHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void overviewHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void historyHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void settingsHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void purchaseHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void plenxcardHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void helpHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void transactionsDownloadHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
void usageDownloadHandler(const Context& app, http::ResponseWriter& w, http::Request& r);
// One of the customer's own transactions as a printable receipt; 404 for any other.
void receiptHandler(const Context& app, http::ResponseWriter& w, http::Request& r);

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
