// What every page repeats: the configuration's flags in its items, and rendering the
// page's template set for the customer's portal.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "pages/template_sets.hpp"
#include "view/page.hpp"

namespace pages {

struct Context;

// Items with the blocks the configuration turns on (QuickPay, PlenxCards).
view::Items pageItems(const Context& app);

// A page around its items: signed in or not, with its one-time message.
view::Page makePage(view::Items items, bool loggedIn, std::string message = {});

// Renders the page's set for the portal (empty for a visitor).
void renderPage(const Context& app, http::ResponseWriter& w, const PageSet& set,
                std::string_view portal, const view::Page& page);

}  // namespace pages
