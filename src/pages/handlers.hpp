// What the page handlers include, and the helpers more than one of them uses. The
// handlers themselves are declared beside the route table (routes.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "http/message.hpp"
#include "pages/auth.hpp"
#include "pages/context.hpp"
#include "pages/outcome.hpp"

namespace pages {

// Signing out: also where a password change goes on to (the session's credentials are
// no longer valid).
Outcome logoutHandler(const Context& app, http::Request& r);

// The currency symbol's place for the user's portal: {PreMoney, PostMoney}, at most one
// non-empty; a failed lookup is logged and gives two empty texts.
std::pair<std::string, std::string> getMoneySymbols(const Context& app, const User& user);
// getMoneySymbols from its call's reply (sent along with others); a failure is logged
// and gives no symbols.
std::pair<std::string, std::string> moneySymbolsOf(const backend::Reply& reply);
// The same from a reply that carries "mnyplace" and "mnysymbol": behind the amount for
// "R", in front of it otherwise.
std::pair<std::string, std::string> moneySymbols(const backend::APIResponse& reply);

// The overview's low-credit warning: at most `lowCreditDays` estimated days left, or no
// credit of either kind (money, energy) left.
bool lowCredit(const backend::APIResponse& reply, std::int64_t lowCreditDays);

}  // namespace pages
