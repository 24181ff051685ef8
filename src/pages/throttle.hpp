// Sign-in throttling: failed sign-ins, refused password resets and refused visitor
// voucher redemptions count against one budget per (portal, account) in the shared
// store; past LoginAttempts within LoginWindow the account is refused without asking the
// backend until the window has passed. Counted by account whether or not it exists, so
// the answer tells an attacker nothing.
#pragma once

#include <string>
#include <string_view>

#include "http/message.hpp"

namespace pages {

struct Context;

// When the account's budget is spent: stores the throttle message under messageKey,
// logs a warning naming the portal and the masked account, redirects to "/" and returns
// true. Otherwise returns false and answers nothing.
bool refuseWhenThrottled(const Context& app, http::ResponseWriter& w, http::Request& r,
                         std::string_view portal, std::string_view account,
                         std::string_view messageKey);

void countFailure(const Context& app, std::string_view portal, std::string_view account);
void clearFailures(const Context& app, std::string_view portal, std::string_view account);

// "Too many failed sign-in attempts for this account. Please try again in N minutes."
std::string throttleMessage(long minutes);
// All but the last two characters as '*', for logs.
std::string maskAccount(std::string_view account);

}  // namespace pages
