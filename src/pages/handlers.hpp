// The page handlers, one per route.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "http/message.hpp"
#include "pages/auth.hpp"

namespace pages {

void rootHandler(http::ResponseWriter& w, http::Request& r);
void logoutHandler(http::ResponseWriter& w, http::Request& r);
void loginHandler(http::ResponseWriter& w, http::Request& r);
void resetHandler(http::ResponseWriter& w, http::Request& r);
void overviewHandler(http::ResponseWriter& w, http::Request& r);
void historyHandler(http::ResponseWriter& w, http::Request& r);
void settingsHandler(http::ResponseWriter& w, http::Request& r);
void purchaseHandler(http::ResponseWriter& w, http::Request& r);
void plenxcardHandler(http::ResponseWriter& w, http::Request& r);
void helpHandler(http::ResponseWriter& w, http::Request& r);
void transactionsDownloadHandler(http::ResponseWriter& w, http::Request& r);
void usageDownloadHandler(http::ResponseWriter& w, http::Request& r);

// The currency symbol's place for the user's portal: {PreMoney, PostMoney}, at most one
// non-empty; a failed lookup is logged and gives two empty texts.
std::pair<std::string, std::string> getMoneySymbols(const User& user);
// The same from a reply that carries "mnyplace" and "mnysymbol": behind the amount for
// "R", in front of it otherwise.
std::pair<std::string, std::string> moneySymbols(const backend::APIResponse& reply);

// The overview's low-credit warning: at most `lowCreditDays` estimated days left, or no
// credit of either kind (money, energy) left.
bool lowCredit(const backend::APIResponse& reply, std::int64_t lowCreditDays);

}  // namespace pages
