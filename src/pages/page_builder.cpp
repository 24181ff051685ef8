/*
 * Fills in what pages share, from the configuration's flags to the signed-in state and message,
 * and renders the result with the portal's templates.
 */
#include "pages/page_builder.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/log_format.hpp"
#include "pages/context.hpp"

namespace pages {

view::Items pageItems(const Context& app) {
  view::Items items;
  items.QuickPay = app.settings.QuickPay;
  items.PlenxCards = app.settings.PlenxCards;
  return items;
}

view::Page makePage(view::Items items, bool loggedIn, std::string message) {
  view::Page page;
  page.LoggedIn = loggedIn;
  page.Message = std::move(message);
  page.PageItems = std::move(items);
  return page;
}

void renderPage(const Context& app, http::ResponseWriter& w, const PageSet& set,
                std::string_view portal, const view::Page& page) {
  // Set before rendering, so the request's log data already names the portal while the templates
  // run.
  core::setRequestPortal(core::logSafe(portal));
  app.renderer.render(w, templateFiles(set, portal), page);
}

}  // namespace pages
