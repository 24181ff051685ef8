#include <string>

#include "backend/client.hpp"
#include "pages/handlers.hpp"
#include "pages/page_builder.hpp"
#include "pages/request_log.hpp"

namespace pages {

void historyHandler(const Context& app, http::ResponseWriter& w, http::Request& r) {
  auto user = requireUser(app, w, r);
  if (!user) return;
  logRequest(r);

  backend::Params params{{"mode", "history"}, {"account", user->Account}};
  auto reply = callAsUser(app, w, r, *user, params);
  if (!reply) return;

  view::Items items = pageItems(app);
  items.Com = reply->Com;
  items.Transactions = std::move(reply->Transactions);
  items.Readings = std::move(reply->Readings);
  std::tie(items.PreMoney, items.PostMoney) = getMoneySymbols(app, *user);

  renderPage(app, w, PageSet::History, user->Portal, makePage(std::move(items), true));
}

}  // namespace pages
