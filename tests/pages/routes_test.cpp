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
