// The route table: one row per route, read by the router, the cross-origin check,
// inline dispatch, the configuration check and the metrics' label sets.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/file_cache.hpp"
#include "http/router.hpp"
#include "pages/auth.hpp"
#include "pages/context.hpp"
#include "pages/outcome.hpp"
#include "pages/template_sets.hpp"
#include "view/render.hpp"

namespace pages {

// Who may ask for a page is the type of its handler: a visitor's page is served without
// looking up a user; a customer's only to a signed-in customer (anyone else is sent to
// sign in, the page remembered); a page open to either gets the access guard's verdict.
using VisitorPage = Outcome (*)(const Context&, http::Request&);
using CustomerPage = Outcome (*)(const Context&, http::Request&, const User&);
using EitherPage = Outcome (*)(const Context&, http::Request&, const SignedIn&);
// A file tree below BaseDir (plain concatenation, as configured).
struct StaticTree {
  constexpr explicit StaticTree(std::string_view d) : dir(d) {}
  std::string_view dir;
};
using Serves = std::variant<StaticTree, VisitorPage, CustomerPage, EitherPage>;

enum class Access { Visitor, Customer, Either };

// The templates a route renders (a handler's Show renders its row's set) and for whom
// -check parses them: a visitor's set, one per portal, or both. Every row names its own
// (none() for routes that render none): the type has no default, so a row without one
// does not build.
struct Templates {
  enum class For { Nobody, Visitor, EachPortal, Both };
  constexpr Templates(PageSet s, For f) : set(s), shownTo(f) {}
  static constexpr Templates none() { return Templates(); }
  PageSet set;
  For shownTo;

 private:
  constexpr Templates() : set(), shownTo(For::Nobody) {}
};

struct Route {
  std::string_view pattern;
  Serves serves;
  // A visitor's request (no cookie, so no session to look up) may be answered on an I/O
  // thread: the page neither calls the backend nor waits on the shared store.
  bool visitorInline;
  // A GET changes state (signing out, redeeming a voucher): it gets the cross-origin
  // check of a form post.
  bool getChangesState;
  Templates templates;
  // The backend modes the route's handler sends (the metrics' mode labels).
  std::span<const std::string_view> backendModes;
};

// In the order of registration.
std::span<const Route> routes();
Access accessOf(const Route& route);
// The row that serves path: the exact page, or the static tree it lies in; nullptr for
// a path no route takes (the root pattern's 404).
const Route* routeFor(std::string_view path);

// A page row's handler wrapped in the access rule, answering its outcome. app must
// outlive it.
http::Handler routeHandler(const Route& route, const Context& app);
// The handlers are given app, which must outlive the router.
void registerRoutes(http::Router& router, const Context& app);
// The `asset` template function's URLs: /static/TREE/FILE?v=VERSION for a file of one
// of the four trees, found through the file servers' cache (a changed file has a new
// version on the next request); without the version when the file cannot be read.
view::AssetResolver assetResolver(std::string baseDir, std::shared_ptr<http::FileCache> files);
// Whether path lies in one of the static trees (a file, a listing or a redirect).
bool isStaticPath(std::string_view path);
// Whether a request can be answered on an I/O thread, without the worker pool: the
// static trees, and the rows that allow it for a visitor without a cookie.
bool runsInline(const http::Request& r);
// Whether a GET of path changes state, so that it needs the cross-origin check.
bool actsOnGet(std::string_view path);
// Whether path is a page only a signed-in customer sees.
bool isAccountPage(std::string_view path);
// Every backend mode of the table, each once.
std::vector<std::string> backendModes();
// The route labels of the metrics: every pattern, in order.
std::vector<std::string> routePatterns();

// Every request's way in: the cross-origin check (a refused request reaches neither the
// session layer nor a handler), then the session layer, then the routes. The router
// must outlive the handler.
http::Handler siteHandler(const http::Router& router, const Context& app);
// The last step of every answer a handler wrote (the server's beforeSend): the safety
// headers, and no-store on everything but static files.
void finishAnswer(const http::Request& r, http::ResponseWriter& w,
                  const std::string& contentSecurityPolicy);

}  // namespace pages
