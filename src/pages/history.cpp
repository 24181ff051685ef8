/*
 * Shows an account's transactions and readings from one backend call, then adds the currency
 * symbol from a separate lookup.
 */
#include <string>

#include "backend/backend.hpp"
#include "pages/handlers.hpp"
#include "pages/page_builder.hpp"
#include "pages/request_log.hpp"

namespace pages {

Outcome historyHandler(const Context& app, http::Request& r, const User& user) {
  logRequest(r);

  backend::Params params{{"mode", "history"}, {"account", user.Account}};
  auto reply = callAsUser(app, r, user, params);
  // The error is already a finished answer, so it is passed on as it is.
  if (!reply) return reply.error();

  view::Items items = pageItems(app);
  items.Com = reply->Com;
  // Moved rather than copied, as the reply's lists are not read again.
  items.Transactions = std::move(reply->Transactions);
  items.Readings = std::move(reply->Readings);
  std::tie(items.PreMoney, items.PostMoney) = getMoneySymbols(app, user);

  return Show{user.Portal, makePage(std::move(items), true)};
}

}  // namespace pages
