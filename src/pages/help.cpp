#include <string>
#include <vector>

#include "core/config.hpp"
#include "pages/handlers.hpp"
#include "pages/portal.hpp"
#include "pages/template_sets.hpp"
#include "pages/request_log.hpp"
#include "view/render.hpp"

namespace pages {

void helpHandler(http::ResponseWriter& w, http::Request& r) {
  // Open to everybody: a visitor simply yields an empty user.
  auto [user, authErr] = checkAuth(r);
  (void)authErr;
  logRequest(r);

  view::Items items;
  items.QuickPay = core::cfg.QuickPay;
  items.PlenxCards = core::cfg.PlenxCards;
  view::Page page;
  page.LoggedIn = !user.Account.empty();
  page.PageItems = std::move(items);

  view::render(w, templateFiles(PageSet::Help, user.Portal), page);
}

}  // namespace pages
