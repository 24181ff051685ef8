// Themed error pages (ErrorPages setting): a plain 404, 405 or 500 answer of a page
// becomes static/error.html with the site's navigation and a way back, at the same
// status. The plain text stays in the log.
#pragma once

#include "http/message.hpp"

namespace pages {

struct Context;

// Wraps the routes (inside the session layer, so the page knows who is signed in).
http::Handler withErrorPages(const Context& app, http::Handler inner);

}  // namespace pages
