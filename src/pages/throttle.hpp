// Sign-in throttling: failed sign-ins, refused password resets and refused voucher
// redemptions (a visitor's for the account named, a customer's for their own) count
// against one budget per (portal, account) in the shared store; past LoginAttempts within
// LoginWindow the account is refused without asking the backend until the window has
// passed. Counted by account whether or not it exists, so the answer tells an attacker
// nothing. Only a backend answer that refuses the credentials (or the voucher) counts: an
// unreachable, slow or failing backend locks nobody out.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "backend/backend.hpp"
#include "http/message.hpp"
#include "pages/outcome.hpp"

namespace pages {

struct Context;

// One attempt against an account's budget. The failure is counted when the attempt
// starts, atomically, so parallel attempts cannot pass the limit together; the slot is
// given back when the attempt ends without count(). For a portal that is not configured
// nothing is stored (no backend is asked either).
class Attempt {
 public:
  Attempt(const Context& app, std::string_view portal, std::string_view account);
  ~Attempt();
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  // Goes on while the budget lasts. Once it is spent: logs a warning naming the portal
  // and the masked account, and answers with a redirect to target that stores
  // message(minutes left) under messageKey; the slot is given back.
  OrAnswer<> allowed(std::string_view messageKey, std::string_view target = "/",
                     std::string (*message)(long) = nullptr);
  // The backend refused the credentials or the voucher: the slot stays taken.
  void count();
  // Signed in: the account's failures are forgotten.
  void clear();

 private:
  const Context& app_;
  std::string portal_;
  std::string account_;
  std::string key_;  // empty: nothing reserved
  bool over_ = false;
  std::chrono::seconds left_{0};
};

// Whether the pair can travel as HTTP Basic credentials exactly as typed: no control byte
// (0x00-0x1f, 0x7f) in either, and no ':' in the user name, where RFC 7617 splits it.
bool basicCredentialsOK(std::string_view user, std::string_view password);

// The HTTP status of a Status error (0 for any other kind).
long statusOf(const backend::BackendError& err);

// "Too many failed sign-in attempts for this account. Please try again in N minutes."
std::string throttleMessage(long minutes);
// The signed-in customer's form: "Too many failed attempts for this account. ..."
std::string accountThrottleMessage(long minutes);
// All but the last two characters as '*', for logs.
std::string maskAccount(std::string_view account);

}  // namespace pages
