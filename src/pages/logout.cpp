/*
 * Ends the session and redirects to the landing page with 303; if destroying fails, the session is
 * cleared and the answer is a 500.
 */
#include "core/log.hpp"
#include "pages/handlers.hpp"
#include "session/session.hpp"

namespace pages {

void logoutHandler(http::ResponseWriter& w, http::Request& r) {
  auto& s = session::of(r);
  if (auto destroyed = s.destroy(w); !destroyed) {
    core::logHandler("error", "failed to destroy session data: " + destroyed.error());
    (void)s.clear();
    http::error(w, destroyed.error(), 500);
    return;
  }
  http::redirect(w, r, "/", 303);
}

}  // namespace pages
