#include <array>
#include <string>

#include "backend/client.hpp"
#include "core/config.hpp"
#include "pages/handlers.hpp"
#include "pages/portal.hpp"
#include "pages/template_sets.hpp"
#include "pages/request_log.hpp"
#include "view/render.hpp"

namespace pages {

void historyHandler(http::ResponseWriter& w, http::Request& r) {
  auto user = requireUser(w, r);
  if (!user) return;
  logRequest(r);

  backend::Params params{{"mode", "history"}, {"account", user->Account}};
  auto reply = callAsUser(w, *user, params);
  if (!reply) return;

  view::Items items;
  items.QuickPay = core::cfg.QuickPay;
  items.PlenxCards = core::cfg.PlenxCards;
  items.Com = reply->Com;
  items.Transactions = std::move(reply->Transactions);
  items.Readings = std::move(reply->Readings);
  std::tie(items.PreMoney, items.PostMoney) = getMoneySymbols(*user);

  view::Page page;
  page.LoggedIn = true;
  page.PageItems = std::move(items);

  view::render(w, templateFiles(PageSet::History, user->Portal), page);
}

}  // namespace pages
