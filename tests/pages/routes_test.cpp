#include <gtest/gtest.h>

#include "pages/routes.hpp"

// Only paths inside a static tree may skip the worker pool: everything else can call
// the backend and must not block an I/O thread.
TEST(Routes, StaticPathsAreExactlyThoseOfTheFourTrees) {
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
    if (c.cookie) r.headers.set("Cookie", c.cookie);
    EXPECT_EQ(pages::runsInline(r), c.inlined) << c.path << " " << (c.cookie ? c.cookie : "-");
  }
}
