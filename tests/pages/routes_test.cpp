/*
 * Checks the route table from several sides: which paths belong to static trees, which requests
 * run inline, and whether the router, the cross-origin check, the access rule, the template sets
 * and the metric labels agree with pages::routes(). The two plain tests use literal paths, while
 * the table tests loop over the rows and take their expectations from each row's own fields, so an
 * added row is checked by the same loops. Static assertions fix what a row must state. The last
 * test serves a row that is not in the table.
 */
#include <gtest/gtest.h>

#include "pages/routes.hpp"

// Only paths inside a static tree may skip the worker pool: everything else can call
// the backend and must not block an I/O thread.
TEST(Routes, StaticPathsAreExactlyThoseOfTheFourTrees) {
  // The negative cases are near misses. A tree matches only with its closing slash, so
  // "/static/css/" is inside while "/static/css" and "/static/cssx/a.css" are not, and a missing
  // or doubled slash at the front also fails.
  struct Case {
    const char* path;
    bool isStatic;
  } cases[] = {
      {"/static/css/portal.css", true},
      {"/static/js/vendor/chart.umd.js", true},
      {"/static/img/logo.png", true},
      {"/static/portal/north/theme.tpl", true},
      {"/static/css/", true},
      {"/static/css", false},  // the router's redirect to the tree
      {"/static/cssx/a.css", false},
      {"/static/", false},
      {"/static/other/a", false},
      {"/overview", false},
      {"/plenxcard", false},
      {"/", false},
      {"static/css/a.css", false},
      {"//static/css/a.css", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pages::isStaticPath(c.path), c.isStatic) << c.path;
}

TEST(Routes, OnlyRequestsThatCannotWaitRunInline) {
  struct Case {
    const char* path;
    // What counts is that a Cookie header is present, not its name: "other=1" takes /help off the
    // inline path just as a session cookie does for "/". Static paths stay inline either way.
    const char* cookie;  // nullptr: no Cookie header
    bool inlined;
  } cases[] = {
      {"/static/css/portal.css", nullptr, true},
      {"/static/css/portal.css", "portal_session=x", true},
      // A visitor's first landing or help page: no session, so no user to check.
      {"/", nullptr, true},
      {"/help", nullptr, true},
      // With a cookie the session may hold a user whose revocation is looked up.
      {"/", "portal_session=x", false},
      {"/help", "other=1", false},
      {"/login", nullptr, false},
      {"/reset", nullptr, false},
      {"/plenxcard", nullptr, false},
      {"/overview", nullptr, false},
      {"/download/usage.csv", nullptr, false},
      {"/nothing-here", nullptr, false},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = "GET";
    r.path = c.path;
    // Setting the header only for a non-null value keeps "no header" distinct from a header with
    // an empty value.
    if (c.cookie) r.headers.set("Cookie", c.cookie);
    EXPECT_EQ(pages::runsInline(r), c.inlined) << c.path << " " << (c.cookie ? c.cookie : "-");
  }
}

#include <algorithm>
#include <set>
#include <type_traits>

#include "metrics/metrics.hpp"
#include "pages/page_builder.hpp"
#include "pages/portal_fixture.hpp"
#include "pages/template_sets.hpp"

namespace pagetest {
namespace {

using pages::Access;
using pages::Route;
using For = pages::Templates::For;

// A row must say which templates it renders and what serves it: leaving either out
// does not build.
template <class R>
concept RowWithoutTemplates = requires {
  R{.pattern = "/x", .serves = pages::StaticTree("x"), .visitorInline = false,
    .getChangesState = false, .backendModes = {}};
};
// The initializer has to depend on R. Inside a template an ill-formed requirement makes the
// concept false, whereas the same expression written directly with Route would stop the build.
template <class R>
concept RowWithoutServes = requires {
  R{.pattern = "/x", .visitorInline = false, .getChangesState = false,
    .templates = pages::Templates::none(), .backendModes = {}};
};
// The control for the two concepts above: the same initializer with both fields present. Without
// it, a renamed field would make the negated assertions hold for the wrong reason.
template <class R>
concept CompleteRow = requires {
  R{.pattern = "/x", .serves = pages::StaticTree("x"), .visitorInline = false,
    .getChangesState = false, .templates = pages::Templates::none(), .backendModes = {}};
};
static_assert(CompleteRow<Route>);
static_assert(!RowWithoutTemplates<Route>);
static_assert(!RowWithoutServes<Route>);
// A field left out of a designated initializer is initialized from an empty list. If Templates
// could be built that way, a row without templates would compile unnoticed.
static_assert(!std::is_default_constructible_v<pages::Templates>);

// Tells the two kinds of row apart by the alternative held in serves: a static tree or a handler.
bool isStaticRow(const Route& route) {
  return std::holds_alternative<pages::StaticTree>(route.serves);
}

// A path the row serves: the pattern itself, or a file below a static tree.
std::string pathOf(const Route& route) {
  // No separator is added, so this relies on static patterns ending in a slash. The file need not
  // exist in each tree, because the callers look at matching, dispatch and refusal, not at
  // content.
  return std::string(route.pattern) + (isStaticRow(route) ? "portal.css" : "");
}

// Calls the current handler directly, without a browser, so no cookie is carried from one call to
// the next and each call looks like a first visit unless headers say otherwise. The path is also
// used as the target, so there is no query string.
http::ResponseWriter run(std::string method, std::string path,
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = path;
  r.remoteAddr = "127.0.0.1:9";
  for (auto& [name, value] : headers) r.headers.set(name, value);
  http::ResponseWriter w;
  stack().current()->handler(w, r);
  return w;
}

using RouteTable = PortalTest;

TEST_F(RouteTable, RouterServesExactlyTheRowsInTheirOrder) {
  const auto& router = stack().current()->router;
  // Vectors are compared, so the order of the patterns counts as well as their presence.
  EXPECT_EQ(router.patterns(), pages::routePatterns());
  ASSERT_EQ(pages::routePatterns().size(), pages::routes().size());
  for (const Route& route : pages::routes()) {
    EXPECT_EQ(router.patternFor(pathOf(route)), route.pattern) << route.pattern;
    // Compares addresses: routeFor must return the table's own row, not an equal copy. The loop
    // variable therefore has to stay a reference.
    EXPECT_EQ(pages::routeFor(pathOf(route)), &route) << route.pattern;
  }
  // The root pattern takes the rest, and that rest belongs to no row.
  EXPECT_EQ(router.patternFor("/login/"), "/");
  EXPECT_EQ(pages::routeFor("/login/"), nullptr);
  EXPECT_EQ(run("GET", "/login/").status(), 404);
}

TEST_F(RouteTable, CrossOriginCheckFollowsEachRowAndMethod) {
  constexpr std::string_view kRefused = "403 Forbidden: cross-origin request refused\n";
  for (const Route& route : pages::routes()) {
    for (std::string method : {"GET", "HEAD", "POST"}) {
      // A cross-site POST is refused on each row; GET and HEAD are refused only where the row says
      // that a GET changes state.
      bool refuse = method == "POST" || route.getChangesState;
      auto w = run(method, pathOf(route), {{"Sec-Fetch-Site", "cross-site"}});
      // Status and body are both compared, so a 403 given for some other reason does not count as
      // this refusal.
      bool refused = w.status() == 403 && w.body() == kRefused;
      EXPECT_EQ(refused, refuse) << method << " " << route.pattern;
      EXPECT_EQ(pages::actsOnGet(pathOf(route)), route.getChangesState) << route.pattern;
    }
  }
}

TEST_F(RouteTable, InlineDispatchFollowsEachRow) {
  for (const Route& route : pages::routes()) {
    http::Request r;
    r.method = "GET";
    r.path = pathOf(route);
    EXPECT_EQ(pages::runsInline(r), isStaticRow(route) || route.visitorInline) << route.pattern;
    // A cookie may carry a session whose user must be looked up in the store.
    r.headers.set("Cookie", "portal_session=x");
    EXPECT_EQ(pages::runsInline(r), isStaticRow(route)) << route.pattern;
  }
}

TEST_F(RouteTable, AccessRuleIsAppliedByTheTable) {
  for (const Route& route : pages::routes()) {
    // Static rows have no page handler and so no access rule to apply.
    if (isStaticRow(route)) continue;
    log().clear();
    auto w = run("GET", pathOf(route));
    std::string line = "unauthenticated access to " + std::string(route.pattern);
    // Only customer rows have a fixed answer for a visitor: a redirect to "/" and the log line.
    // For the others just the absence of that line is checked, since their status differs; /reset,
    // for example, answers a GET with 405.
    if (pages::accessOf(route) == Access::Customer) {
      EXPECT_EQ(w.status(), 303) << route.pattern;
      EXPECT_EQ(w.header().get("Location"), "/") << route.pattern;
      EXPECT_TRUE(log().has("ERROR", line)) << route.pattern << "\n" << log().dump();
      EXPECT_TRUE(pages::isAccountPage(route.pattern)) << route.pattern;
    } else {
      EXPECT_FALSE(log().has("ERROR", line)) << route.pattern;
      EXPECT_FALSE(pages::isAccountPage(route.pattern)) << route.pattern;
    }
  }
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(RouteTable, CheckParsesEachRowsTemplateSets) {
  const std::vector<std::string> portals = {"north", "south"};
  // Rebuilds the expected list in the order everyTemplateSet must give: first the visitor sets of
  // all rows, then portal by portal the sets of all rows. A row marked Both is in both passes, so
  // with two portals it yields three entries: one for the visitor, one for north and one for
  // south.
  std::vector<std::pair<std::string, std::vector<std::string>>> want;
  for (const Route& route : pages::routes()) {
    const auto& t = route.templates;
    if (t.shownTo == For::Visitor || t.shownTo == For::Both)
      want.emplace_back(std::string(t.set.name), pages::templateFiles(t.set, {}));
  }
  for (const auto& portal : portals)
    for (const Route& route : pages::routes()) {
      const auto& t = route.templates;
      if (t.shownTo == For::EachPortal || t.shownTo == For::Both)
        want.emplace_back(std::string(t.set.name) + " for portal " + portal,
                          pages::templateFiles(t.set, portal));
    }
  EXPECT_EQ(pages::everyTemplateSet(portals), want);
  // Every page a customer or visitor can be shown is among them.
  std::set<std::string_view> named;
  for (const Route& route : pages::routes())
    if (route.templates.shownTo != For::Nobody) named.insert(route.templates.set.name);
  // The names are written out because the list above is derived from the rows themselves. A page
  // whose row was wrongly marked Nobody would be missing from both sides of that comparison and
  // only be noticed here.
  for (std::string_view set : {"landing page", "help page", "overview page", "history page",
                               "settings page", "purchase page"})
    EXPECT_TRUE(named.contains(set)) << set;
}

TEST_F(RouteTable, MetricLabelsComeFromTheRows) {
  auto modes = metrics::knownModes();
  // "none" is a label that no row has to supply. The set also merges modes that several rows
  // share.
  std::set<std::string, std::less<>> want{"none"};
  for (const Route& route : pages::routes())
    for (auto mode : route.backendModes) want.emplace(mode);
  EXPECT_EQ(modes, want);
  // The searches below include the closing quote, so the label for "/" is not satisfied by the one
  // for "/login".
  std::string text = metrics::exposition({});
  for (const Route& route : pages::routes())
    EXPECT_NE(text.find("route=\"" + std::string(route.pattern) + "\""), std::string::npos)
        << route.pattern;
  for (auto mode : want)
    EXPECT_NE(text.find("mode=\"" + mode + "\""), std::string::npos) << mode;
}

// Adding a page: a row, its handler and its template. The row is a fixture here, served
// through the same binding as the table's rows, so no product route changes.
namespace trial {

// Serves visitors and customers alike: signedIn may be empty, in which case the portal is the
// empty string and the page is built as not logged in.
pages::Outcome trialHandler(const pages::Context& app, http::Request&,
                            const pages::SignedIn& signedIn) {
  return pages::Show{signedIn ? signedIn->Portal : std::string(),
                     pages::makePage(pages::pageItems(app), signedIn.has_value())};
}

// The file list that follows from this set is spelled out in the test below: base, page, then
// theme, with the default theme when the portal is empty.
constexpr pages::PageSet kTrial{.name = "trial page",
                                .file = "static/trial.html",
                                .theme = pages::Theme::AfterPage,
                                .visitorTheme = true};
const Route kTrialRow{.pattern = "/trial",
                      .serves = trialHandler,
                      .visitorInline = true,
                      .getChangesState = false,
                      .templates = {kTrial, For::Both},
                      .backendModes = {}};

}  // namespace trial

TEST_F(RouteTable, ATrialPageIsOneRowOneHandlerOneTemplate) {
  // The row has no field for access, so accessOf must derive it. This handler accepts a SignedIn
  // that may be empty, and the result is Either.
  EXPECT_EQ(pages::accessOf(trial::kTrialRow), Access::Either);
  EXPECT_EQ(pages::templateFiles(trial::kTrialRow.templates.set, {}),
            (std::vector<std::string>{"static/_base.html", "static/trial.html",
                                      "static/portal/default/theme.tpl"}));
  // Naming a portal changes only the last file, the theme.
  EXPECT_EQ(pages::templateFiles(trial::kTrialRow.templates.set, "north"),
            (std::vector<std::string>{"static/_base.html", "static/trial.html",
                                      "static/portal/north/theme.tpl"}));

  const auto& app = *stack().current()->app;
  http::Request r;
  r.method = "GET";
  r.path = r.target = "/trial";
  r.remoteAddr = "127.0.0.1:9";
  http::ResponseWriter w;
  // The row is not in the table, so run() would not reach it and its handler is bound here
  // instead. The session layer has to be the outer one, since the handler is told whether a user
  // is signed in.
  app.sessions.wrap(pages::routeHandler(trial::kTrialRow, app))(w, r);
  // An assertion that stops the test, so an error page is reported once with its body and not as
  // three missing markers.
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_NE(w.body().find("page=trial\n"), std::string::npos) << w.body();
  // The theme comes after the page's file, so its definitions win.
  EXPECT_NE(w.body().find("order=theme-default\n"), std::string::npos) << w.body();
  EXPECT_NE(w.body().find("LoggedIn=false\n"), std::string::npos) << w.body();
  EXPECT_EQ(backend().stats().requests, 0);
}

}  // namespace
}  // namespace pagetest
