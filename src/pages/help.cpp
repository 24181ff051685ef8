#include <string>

#include "pages/handlers.hpp"
#include "pages/page_builder.hpp"
#include "pages/request_log.hpp"

namespace pages {

void helpHandler(const Context& app, http::ResponseWriter& w, http::Request& r) {
  // Open to everybody: a visitor simply yields an empty user.
  auto [user, authErr] = checkAuth(app, r);
  (void)authErr;
  logRequest(r);

  renderPage(app, w, PageSet::Help, user.Portal,
             makePage(pageItems(app), !user.Account.empty()));
}

}  // namespace pages
