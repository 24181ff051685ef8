/*
 * Lets the wrapped handler answer first, then replaces a plain 404, 405 or 500 with a rendered
 * page at the same status. The new page is built in a writer of its own and copied over only when
 * it succeeded, so the first answer remains the fallback.
 */
#include "pages/error_pages.hpp"

#include <string>
#include <utility>

#include "core/log.hpp"
#include "pages/auth.hpp"
#include "pages/context.hpp"
#include "pages/page_builder.hpp"
#include "pages/routes.hpp"
#include "view/text_forms.hpp"

namespace pages {
namespace {

std::string_view customerText(int status) {
  switch (status) {
    case 404:
      return N_("We could not find that page. It may have moved, or the address may be mistyped.");
    case 405:
      return N_("That page cannot be opened this way. Please use the links and forms of the site.");
    default:
      return N_("Something went wrong on our side. Please try again in a few minutes.");
  }
}

// Only the plain answers of http::error; a page's own answers pass untouched.
bool plainError(const http::ResponseWriter& w) {
  // Both tests are needed: a page may answer 404 with its own HTML, and that must stay as it is.
  int s = w.status();
  return (s == 404 || s == 405 || s == 500) &&
         w.header().get("Content-Type") == "text/plain; charset=utf-8";
}

}  // namespace

http::Handler withErrorPages(const Context& app, http::Handler inner) {
  return [&app, inner = std::move(inner)](http::ResponseWriter& w, http::Request& r) {
    inner(w, r);
    // Static paths keep their plain answer.
    if (w.abandoned() || !plainError(w) || isStaticPath(r.path)) return;
    const int status = w.status();
    std::string text = w.body();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Logged before the body is replaced, since the customer's page shows only the general text.
    if (status == 500) core::logHandler("info", "answered 500: " + core::logSafe(text));

    // checkAuth may empty a revoked session here; the page then shows the navigation of a visitor.
    auto guard = checkAuth(app, r);
    const bool signedIn = guard.has_value();
    const std::string portal = signedIn ? guard->Portal : std::string();
    view::Items items = pageItems(app);
    items.Status = status;
    http::ResponseWriter page;
    renderPage(app, page, kErrorPage, portal,
               makePage(std::move(items), signedIn, std::string(customerText(status))));
    // A page that cannot be rendered leaves the plain answer as it was.
    if (page.abandoned() || page.status() != 200) {
      if (page.abandoned()) core::logHandler("error", "error page: " + *page.abandoned());
      return;
    }
    // The status was copied before this reset, so a 404 is still sent as 404 although the page
    // itself rendered with 200.
    w.resetAnswer();
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(status);
    w.write(page.body());
  };
}

}  // namespace pages
