/*
 * Checks the landing page and what surrounds it: the portal table, the voucher block, one-time
 * messages, unknown paths, sign-out and the static trees. Most tests need only a browser and the
 * session the server keeps for it. Settings are changed first and put into effect with apply(),
 * after which a request shows the result.
 */
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using LandingTest = PortalTest;

// The page takes the portals from the settings, so it must be served without a backend request. A
// first visit also has to leave a session cookie in the browser.
TEST_F(LandingTest, VisitorGetsLandingPageWithPortalsAndDefaultTheme) {
  settings().QuickPay = true;
  apply();
  auto b = browser();
  auto r = b.get("/");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.field("page"), "index");
  EXPECT_EQ(r.field("LoggedIn"), "false");
  EXPECT_EQ(r.field("Portal"), "north:North Power;south:South Grid;");
  EXPECT_EQ(r.field("QuickPay"), "true");
  EXPECT_EQ(r.field("order"), "theme-default");
  EXPECT_FALSE(b.cookie().empty());
  EXPECT_TRUE(log().hasLine("INFO", "GET '/' from 127.0.0.1:", " on pages-test/1.0"));
  EXPECT_EQ(backend().stats().requests, 0);
}

// The block shows only when the flag, the system user and the system password are all set. The
// cases take away one of the three at a time.
TEST_F(LandingTest, VoucherBlockNeedsSystemCredentials) {
  struct Case {
    bool flag;
    std::string user, pass;
    std::string landing;
  } cases[] = {
      {true, "sysuser", "SysPass-s3cret", "true"},
      {true, "sysuser", "", "false"},
      {true, "", "SysPass-s3cret", "false"},
      {false, "sysuser", "SysPass-s3cret", "false"},
  };
  for (const auto& c : cases) {
    settings().PlenxCards = c.flag;
    settings().SystemUser = c.user;
    settings().SystemPass = c.pass;
    apply();
    auto b = browser();
    EXPECT_EQ(b.get("/").field("PlenxCards"), c.landing) << c.user << "/" << c.pass;
    // Other pages pass the flag unchanged.
    EXPECT_EQ(b.get("/help").field("PlenxCards"), c.flag ? "true" : "false");
  }
}

TEST_F(LandingTest, NoPortalsGiveEmptyTableAndSameNameGivesOneEntry) {
  settings().Portals.erase("south");
  // The key is "west" but the Name is "north", the same as the portal that remains. The table goes
  // by Name, so two configured portals give one entry, counted by its ";".
  settings().Portals["west"] = {.DisplayName = "West", .Name = "north", .WebRoot = "", .URL = ""};
  apply();
  auto b = browser();
  std::string portals = b.get("/").field("Portal");
  EXPECT_EQ(std::count(portals.begin(), portals.end(), ';'), 1) << portals;
  EXPECT_TRUE(portals.starts_with("north:")) << portals;

  // With no portals at all the page is still served, with an empty table.
  settings().Portals.clear();
  apply();
  EXPECT_EQ(b.get("/").field("Portal"), "");
}

// "/login/" and "/static/" are here because a trailing slash makes a different path, and the bare
// static root is not served.
TEST_F(LandingTest, UnknownPathsAre404WithTheirLogLine) {
  for (std::string path : {"/login/", "/favicon.ico", "/static/", "/nothing/here"}) {
    auto b = browser();
    auto r = b.get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r.setCookies().empty()) << "every answer carries the session cookie";
    // The path and the client's port are split across two parts, since the port differs with every
    // connection.
    EXPECT_TRUE(
        log().hasLine("INFO", "[404] GET '" + path + "' from 127.0.0.1:", " on pages-test/1.0"))
        << log().dump();
  }
}

// "%0A" in the path is a line feed once decoded. Each log entry must still hold a single line
// feed, its own ending, with the forged text kept inside the entry of the 404.
TEST_F(LandingTest, RequestTextCannotForgeLogLines) {
  auto b = browser();
  auto r = b.get("/x%0A2024/01/01%2000:00:00%20[ERROR]%20forged");
  EXPECT_EQ(r.status, 404);
  for (const auto& line : log().lines()) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
  EXPECT_EQ(log().count("[ERROR] forged"), 1u) << "kept inside the 404 line";
}

TEST_F(LandingTest, PostIsAnsweredLikeGet) {
  auto b = browser();
  auto r = b.post("/", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.field("page"), "index");
}

TEST_F(LandingTest, MessagesAreShownOnce) {
  auto b = browser();
  // The form lacks the account number, so the sign-in is refused and its message waits in the
  // session. The first view of the landing page shows and removes it, and the second finds none.
  b.post("/login", form({{"portal", "north"}}));  // leaves the account-number message
  auto first = b.get("/");
  EXPECT_EQ(first.field("Message"), "Account number is required to login to the system");
  EXPECT_TRUE(log().has("DEBUG", "Account number is required to login to the system"));
  EXPECT_EQ(b.get("/").field("Message"), "");
}

// The session alone decides this, so the redirect is made without asking the backend.
TEST_F(LandingTest, SignedInVisitorIsSentToOverview) {
  auto b = browser();
  signIn(b);
  auto r = b.get("/");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/overview");
  EXPECT_TRUE(log().has("INFO", "authenticated user found, redirecting to overview"));
  EXPECT_EQ(backend().stats().requests, 0);
}

// Each method gets a new signed-in browser, because the first sign-out ends its session.
TEST_F(LandingTest, LogoutEndsTheSessionForAnyMethod) {
  for (std::string method : {"GET", "POST"}) {
    auto b = browser();
    signIn(b);
    auto r = b.send(method, "/logout", "", "");
    EXPECT_EQ(r.status, 303) << method;
    EXPECT_EQ(r.header("Location"), "/");
    ASSERT_EQ(r.setCookies().size(), 1u);
    // "Max-Age=0" tells the browser to drop the cookie at once. The test client goes by the empty
    // value instead, so the next line checks that part.
    EXPECT_NE(r.setCookies()[0].find("Max-Age=0"), std::string::npos);
    EXPECT_TRUE(b.cookie().empty());
    // Signed out: the landing page is shown again.
    EXPECT_EQ(b.get("/").field("page"), "index");
  }
}

// Signing out twice, or without ever signing in, must not be an error: the answer is the same
// redirect with the same deleting cookie.
TEST_F(LandingTest, LogoutWithoutSessionStillRedirects) {
  auto b = browser();
  auto r = b.get("/logout");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  ASSERT_EQ(r.setCookies().size(), 1u);
  EXPECT_NE(r.setCookies()[0].find("Max-Age=0"), std::string::npos);
}

TEST_F(LandingTest, StaticTreesServeFilesAndStayInside) {
  auto b = browser();
  auto css = b.get("/static/css/site.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body{color:black}\n");
  auto theme = b.get("/static/portal/north/theme.tpl");
  EXPECT_EQ(theme.status, 200);
  // A directory without its slash is redirected to the path with it, so that relative links
  // resolve below it.
  auto bare = b.get("/static/css");
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.header("Location"), "/static/css/");
  // The client sends the path unchanged, with the dots in it. The answer must not be a 200, and no
  // template source, recognisable by "{{block", may appear in its body.
  auto climb = b.get("/static/portal/../../static/_base.html");
  EXPECT_NE(climb.status, 200);
  EXPECT_EQ(climb.body.find("{{block"), std::string::npos);
}

}  // namespace
}  // namespace pagetest
