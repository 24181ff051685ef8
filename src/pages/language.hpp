// The language a page is shown in: the customer's choice kept in the session (the
// header's switcher), else the best match of Accept-Language among the portal's
// Languages, else the portal's first language; English for a portal without any.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "pages/outcome.hpp"
#include "view/i18n.hpp"

namespace pages {

struct Context;

// The language among `offered` (default first, never empty) for a session's choice and
// an Accept-Language header: the choice when offered, else the offered language the
// header ranks highest (q-values, "*", "de-AT" matching "de"), else the default.
std::string negotiateLanguage(std::string_view chosen, std::string_view acceptLanguage,
                              const std::vector<std::string>& offered);

// The languages of a portal's pages (its Languages, or English); for a visitor
// (empty portal) English and every language of a configured portal.
std::vector<std::string> offeredLanguages(const Context& app, std::string_view portal);

// The language of this request's page (set by withLanguage).
view::Language pageLanguage(const Context& app, const http::Request& r, std::string_view portal);

// Puts the request's language in place for the handler and the templates it renders.
// Inside the session layer: it reads the session's choice and user.
http::Handler withLanguage(const Context& app, http::Handler next);

// POST /language: keeps lang=CODE in the session when the request's portal offers it
// (anything else is ignored), then goes back to the page it came from.
Outcome languageHandler(const Context& app, http::Request& r);

}  // namespace pages
