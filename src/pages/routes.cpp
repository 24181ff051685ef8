/*
 * Decides which handler answers a path, and builds the site's handler chain around that choice.
 * registerRoutes turns the rows of one constant table into router entries; for a page, serve
 * applies the access rule that the handler's type implies, and answer writes the outcome. The same
 * rows, looked up through routeFor, tell the other layers whether a path is static, may run
 * inline, changes state on a GET or belongs to an account. siteHandler wraps the router in the
 * layers each request passes through, and finishAnswer completes the written answer.
 */
#include "pages/routes.hpp"

#include <algorithm>
#include <array>

#include "http/compress.hpp"
#include "http/cross_origin.hpp"
#include "http/path.hpp"
#include "http/security_headers.hpp"
#include "http/static_files.hpp"
#include "pages/error_pages.hpp"
#include "pages/handlers.hpp"
#include "pages/language.hpp"
#include "pages/request_scope.hpp"

namespace pages {

// The page handlers, one file each: a row's handler type says who may ask for it (see
// routes.hpp). Only the table names them (and handlers.hpp the one another handler
// goes on to).
Outcome rootHandler(const Context& app, http::Request& r, const SignedIn& signedIn);
// Has no row in the table: registerRoutes gives it one of its own, for the paths below "/" that
// nothing else takes.
Outcome notFoundHandler(const Context& app, http::Request& r);
Outcome loginHandler(const Context& app, http::Request& r);
Outcome resetHandler(const Context& app, http::Request& r);
Outcome overviewHandler(const Context& app, http::Request& r, const User& user);
Outcome historyHandler(const Context& app, http::Request& r, const User& user);
Outcome settingsHandler(const Context& app, http::Request& r, const User& user);
Outcome purchaseHandler(const Context& app, http::Request& r, const User& user);
Outcome plenxcardHandler(const Context& app, http::Request& r, const SignedIn& signedIn);
Outcome helpHandler(const Context& app, http::Request& r, const SignedIn& signedIn);
Outcome transactionsDownloadHandler(const Context& app, http::Request& r, const User& user);
Outcome usageDownloadHandler(const Context& app, http::Request& r, const User& user);
// One of the customer's own transactions as a printable receipt; 404 for any other.
Outcome receiptHandler(const Context& app, http::Request& r, const User& user);

namespace {

using For = Templates::For;

constexpr PageSet kLanding{.name = "landing page",
                           .file = "static/index.html",
                           .theme = Theme::AfterPage,
                           .visitorTheme = true};
constexpr PageSet kHelp{.name = "help page", .file = "static/help.html"};
constexpr PageSet kOverview{
    .name = "overview page", .file = "static/overview.html", .theme = Theme::AfterPage};
constexpr PageSet kHistory{.name = "history page", .file = "static/history.html"};
constexpr PageSet kSettings{
    .name = "settings page", .file = "static/settings.html", .theme = Theme::AfterPage};
constexpr PageSet kPurchase{.name = "purchase page", .file = "static/purchase.html"};
constexpr PageSet kReceipt{.name = "receipt page", .file = "static/receipt.html"};

// The mode lists stand at namespace scope because a row holds only a span into its list, which
// must live as long as the table.
constexpr std::string_view kCC[] = {"CC"};
constexpr std::string_view kSettingsModes[] = {"balance", "updatecustomer"};
constexpr std::string_view kHistoryModes[] = {"history", "balance"};
constexpr std::string_view kBalance[] = {"balance"};
constexpr std::string_view kVend[] = {"vend"};
constexpr std::string_view kAuthTest[] = {"authtest"};
constexpr std::string_view kReset[] = {"resetaccount"};
constexpr std::string_view kOnlyHistory[] = {"history"};

// clang-format off
const Route kRoutes[] = {
  {.pattern = "/static/css/", .serves = StaticTree("static/css"), .visitorInline = true,
   .getChangesState = false, .templates = Templates::none(), .backendModes = {}},
  {.pattern = "/static/js/", .serves = StaticTree("static/js"), .visitorInline = true,
   .getChangesState = false, .templates = Templates::none(), .backendModes = {}},
  {.pattern = "/static/img/", .serves = StaticTree("static/img"), .visitorInline = true,
   .getChangesState = false, .templates = Templates::none(), .backendModes = {}},
  {.pattern = "/static/portal/", .serves = StaticTree("static/portal"), .visitorInline = true,
   .getChangesState = false, .templates = Templates::none(), .backendModes = {}},
  {.pattern = "/purchase", .serves = purchaseHandler, .visitorInline = false,
   .getChangesState = false, .templates = {kPurchase, For::EachPortal}, .backendModes = kCC},
  {.pattern = "/settings", .serves = settingsHandler, .visitorInline = false,
   .getChangesState = false, .templates = {kSettings, For::EachPortal},
   .backendModes = kSettingsModes},
  {.pattern = "/history", .serves = historyHandler, .visitorInline = false,
   .getChangesState = false, .templates = {kHistory, For::EachPortal},
   .backendModes = kHistoryModes},
  {.pattern = "/history/receipt", .serves = receiptHandler, .visitorInline = false,
   .getChangesState = false, .templates = {kReceipt, For::EachPortal},
   .backendModes = kHistoryModes},
  {.pattern = "/overview", .serves = overviewHandler, .visitorInline = false,
   .getChangesState = false, .templates = {kOverview, For::EachPortal},
   .backendModes = kBalance},
  {.pattern = "/plenxcard", .serves = plenxcardHandler, .visitorInline = false,
   .getChangesState = true, .templates = Templates::none(), .backendModes = kVend},
  {.pattern = "/logout", .serves = logoutHandler, .visitorInline = false,
   .getChangesState = true, .templates = Templates::none(), .backendModes = {}},
  {.pattern = "/login", .serves = loginHandler, .visitorInline = false,
   .getChangesState = false, .templates = Templates::none(), .backendModes = kAuthTest},
  {.pattern = "/reset", .serves = resetHandler, .visitorInline = false,
   .getChangesState = false, .templates = Templates::none(), .backendModes = kReset},
  // The language switcher's choice, kept in the session.
  {.pattern = "/language", .serves = languageHandler, .visitorInline = false,
   .getChangesState = false, .templates = Templates::none(), .backendModes = {}},
  {.pattern = "/help", .serves = helpHandler, .visitorInline = true,
   .getChangesState = false, .templates = {kHelp, For::Both}, .backendModes = {}},
  {.pattern = "/download/transactions.csv", .serves = transactionsDownloadHandler,
   .visitorInline = false, .getChangesState = false, .templates = Templates::none(),
   .backendModes = kOnlyHistory},
  {.pattern = "/download/usage.csv", .serves = usageDownloadHandler, .visitorInline = false,
   .getChangesState = false, .templates = Templates::none(), .backendModes = kBalance},
  // Takes every path no other route does: "/" itself is the landing page, the rest 404.
  {.pattern = "/", .serves = rootHandler, .visitorInline = true, .getChangesState = false,
   .templates = {kLanding, For::Visitor}, .backendModes = {}},
};
// clang-format on

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

bool isStatic(const Route& route) {
  return std::holds_alternative<StaticTree>(route.serves);
}

// The variant's alternative selects the access rule, so changing a handler's signature changes who
// may reach it. A new alternative that no lambda accepts does not compile.
Outcome serve(const Route& route, const Context& app, http::Request& r) {
  return std::visit(Overloaded{
                        [&](StaticTree) -> Outcome {
                          // routeHandler sends static rows to staticTree before it gets here; the
                          // branch exists because the visit needs an answer for every alternative.
                          return PlainError{"404 page not found", 404};
                        },
                        [&](VisitorPage h) { return h(app, r); },
                        [&](CustomerPage h) {
                          // The check comes before the call, so a customer's handler always
                          // receives a User and need not test for one. Without a sign-in the
                          // handler does not run at all.
                          auto signedIn = checkAuth(app, r);
                          if (!signedIn) return mustSignIn(r);
                          return h(app, r, *signedIn);
                        },
                        [&](EitherPage h) { return h(app, r, checkAuth(app, r)); },
                    },
                    route.serves);
}

// The directory is BaseDir and dir joined as they are, so BaseDir has to bring its own closing
// slash: "/srv/" and "static/css" give "/srv/static/css", while "/srv" would give
// "/srvstatic/css".
http::Handler staticTree(std::string_view pattern, std::string_view dir, const Context& app) {
  // A file's lifetime in caches; its validators still let a changed file show once
  // the lifetime is over (0: revalidate every time, as without the setting).
  http::FileServerOptions files{.cache = app.staticFiles, .maxAge = app.settings.StaticMaxAge};
  return http::stripPrefix(
      std::string(pattern),
      http::fileServer(app.settings.BaseDir + std::string(dir), std::move(files)));
}

}  // namespace

std::span<const Route> routes() {
  return kRoutes;
}

// Reads the same variant that serve switches on, so the reported access follows the handler's
// type. Static trees count as open to visitors.
Access accessOf(const Route& route) {
  return std::visit(Overloaded{
                        [](StaticTree) { return Access::Visitor; },
                        [](VisitorPage) { return Access::Visitor; },
                        [](CustomerPage) { return Access::Customer; },
                        [](EitherPage) { return Access::Either; },
                    },
                    route.serves);
}

// Trees match by prefix and pages by the whole path. "/static/css/a.css" finds the css tree and
// "/history/receipt" its own row, but "/history/x" finds nothing: the row "/" is compared for
// equality too and does not act as a catch-all here. Callers must expect nullptr.
const Route* routeFor(std::string_view path) {
  for (const Route& route : kRoutes) {
    if (isStatic(route) ? path.starts_with(route.pattern) : path == route.pattern) return &route;
  }
  return nullptr;
}

// The returned handler keeps a reference to the row, so the row must have static lifetime, as
// those of kRoutes do. A copy on the caller's stack would dangle.
http::Handler routeHandler(const Route& route, const Context& app) {
  if (const auto* tree = std::get_if<StaticTree>(&route.serves))
    return staticTree(route.pattern, tree->dir, app);
  return [&route, &app](http::ResponseWriter& w, http::Request& r) {
    // serve finishes before answer starts to write. Page handlers are not given the writer; they
    // can only return an outcome, which is rendered with the row's own template set.
    answer(app, route.templates.set, w, r, serve(route, app, r));
  };
}

void registerRoutes(http::Router& router, const Context& app) {
  // Static because the handler made from it holds a reference that is used long after this
  // function returns. Its handler is of the visitor kind, so an unknown path is answered by serve
  // without a call to checkAuth.
  static const Route notFound{.pattern = "/",
                              .serves = notFoundHandler,
                              .visitorInline = false,
                              .getChangesState = false,
                              .templates = Templates::none(),
                              .backendModes = {}};
  for (const Route& route : kRoutes) {
    // Of the patterns that end in "/", only the root is a page, so only its handler is wrapped
    // below: "/" goes to rootHandler and "/nope" to notFoundHandler.
    http::Handler h = routeHandler(route, app);
    // A page's pattern ending in "/" (the root) takes the paths below it for the 404.
    if (!isStatic(route) && route.pattern.ends_with('/'))
      h = [&route, h = std::move(h), missing = routeHandler(notFound, app)](http::ResponseWriter& w,
                                                                            http::Request& r) {
        (r.path == route.pattern ? h : missing)(w, r);
      };
    router.handle(std::string(route.pattern), std::move(h));
  }
}

// The closure shares ownership of the file cache, which therefore lives at least as long as the
// resolver. A path outside the static trees is an error, while a file that is not found still gets
// a URL.
view::AssetResolver assetResolver(std::string baseDir, std::shared_ptr<http::FileCache> files) {
  return [baseDir = std::move(baseDir), files = std::move(files)](
             std::string_view path) -> std::expected<std::string, std::string> {
    // The check, the file lookup and the resulting URL all use this cleaned path, so they cannot
    // disagree about which file is meant.
    std::string clean = http::cleanPath("/static/" + std::string(path));
    if (!isStaticPath(clean))
      return std::unexpected(
          "asset: " + std::string(path) +
          " is not a file of static/css, static/js, static/img or static/portal");
    // The tree's directory and the path below it, as its file server is given them.
    auto slash = clean.find('/', std::string_view("/static/").size());
    // For "/static/css/a.css" the search starts at index 8 and finds the slash at 11: the root is
    // baseDir plus "static/css", and the path below it is "/a.css". The check above guarantees
    // that this slash exists, because each tree's pattern ends in one.
    std::string root = baseDir + clean.substr(1, slash - 1);
    auto file = http::findFile(root, std::string_view(clean).substr(slash), *files);
    if (!file) return clean;
    return clean + "?v=" + http::versionOf(*file);
  };
}

bool isStaticPath(std::string_view path) {
  const Route* route = routeFor(path);
  return route != nullptr && isStatic(*route);
}

// A page needs both its row's permission and a request with no Cookie header; any cookie rules it
// out, whether or not it names a session. So "/help" runs inline without a cookie and not with
// one, "/login" never does, and neither does an unknown path. Static paths run inline with or
// without cookies.
bool runsInline(const http::Request& r) {
  const Route* route = routeFor(r.path);
  if (route == nullptr) return false;
  return isStatic(*route) || (route->visitorInline && !r.headers.has("Cookie"));
}

// True for "/plenxcard" and "/logout"; a path without a row gives false. siteHandler hands this
// function to the cross-origin check.
bool actsOnGet(std::string_view path) {
  const Route* route = routeFor(path);
  return route != nullptr && route->getChangesState;
}

// Keeps the order of first appearance: "balance" is added by the settings row and skipped when
// later rows name it again. The linear search is enough for a list this short.
std::vector<std::string> backendModes() {
  std::vector<std::string> modes;
  for (const Route& route : kRoutes)
    for (std::string_view mode : route.backendModes)
      if (std::ranges::find(modes, mode) == modes.end()) modes.emplace_back(mode);
  return modes;
}

std::vector<std::string> routePatterns() {
  std::vector<std::string> patterns;
  for (const Route& route : kRoutes) patterns.emplace_back(route.pattern);
  return patterns;
}

// Pages open to either kind, such as "/help", do not count, and neither does a path without a row,
// such as "/history/x".
bool isAccountPage(std::string_view path) {
  const Route* route = routeFor(path);
  return route != nullptr && accessOf(*route) == Access::Customer;
}

// Built from the inside out, so the last wrapper runs first: request scope, cross-origin check,
// session, language, error pages if configured, router. With the scope outermost, a request
// refused by the cross-origin check still gets its log line. The language layer sits inside the
// session layer because the customer's choice is kept in the session.
http::Handler siteHandler(const http::Router& router, const Context& app) {
  http::CrossOriginOptions options;
  const auto& trusted = app.settings.TrustedOrigins;
  options.trustedOrigins.insert(trusted.begin(), trusted.end());
  options.actsOnGet = actsOnGet;
  http::Handler routes = router.handler();
  if (app.settings.ErrorPages) routes = withErrorPages(app, std::move(routes));
  routes = withLanguage(app, std::move(routes));
  return withRequestScope(
      router, app,
      http::protectCrossOrigin(std::move(options), app.sessions.wrap(std::move(routes))));
}

// Only the path decides what counts as static, not the outcome: an answer for a missing file under
// "/static/css/" is treated as static too, and is not compressed here.
void finishAnswer(const http::Request& r, http::ResponseWriter& w,
                  const std::string& contentSecurityPolicy) {
  http::addSecurityHeaders(w, contentSecurityPolicy, isStaticPath(r.path));
  // Static files are encoded (or not) by their file server, from copies made once.
  if (!isStaticPath(r.path)) http::compressAnswer(r, w);
}

}  // namespace pages
