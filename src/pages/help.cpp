#include <string>

#include "pages/handlers.hpp"
#include "pages/page_builder.hpp"
#include "pages/request_log.hpp"

namespace pages {

Outcome helpHandler(const Context& app, http::Request& r, const SignedIn& signedIn) {
  // Open to everybody: the user as far as the guard read it, empty for a visitor.
  const User& user = signedIn ? *signedIn : signedIn.error().partial;
  logRequest(r);

  return Show{user.Portal, makePage(pageItems(app), !user.Account.empty())};
}

}  // namespace pages
