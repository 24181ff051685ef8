/*
 * Exercises path cleaning, route matching, and the error, redirect and header helpers that answers
 * are built from. Path cases are tables of input and expected output. The RouterRules fixture
 * registers handlers that echo their own name and the path they saw, so a response body shows
 * which pattern won; the remaining tests call the helpers directly on a fresh response writer.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include "http/path.hpp"

namespace {

TEST(CleanPath, MatchesPathCleanRules) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Cleaning works on the text alone. In "a/b/../../.." the first two ".." remove b and a, and the
  // third has nothing left to remove and stays, giving "..". A rooted path drops such a ".."
  // instead, so "/../../x" becomes "/x".
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"abc/def/", "abc/def"},
      {"a//b", "a/b"},
      {"/./", "/"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"..", ".."},
      {"../../a", "../../a"},
      {"a/../..", ".."},
      {"a/b/../../..", ".."},
      {"/abc/def/../..", "/"},
      {"abc/./../def", "def"},
      {"//a//", "/a"},
      {"/a/b/c/..", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::cleanPath(c.in), c.want) << c.in;
}

// Unlike cleanPath, this form makes the result start with a slash and keeps a trailing one, which
// the router needs because "/x" and "/x/" are different routes.
TEST(CleanPath, RequestFormKeepsRootAndTrailingSlash) {
  EXPECT_EQ(http::cleanRequestPath(""), "/");
  EXPECT_EQ(http::cleanRequestPath("a/b/"), "/a/b/");
  EXPECT_EQ(http::cleanRequestPath("/a/./b/"), "/a/b/");
  EXPECT_EQ(http::cleanRequestPath("/a/../"), "/");
  EXPECT_EQ(http::cleanRequestPath("/x/.."), "/");
}

// The fixture is built anew for each test, so routes registered in one cannot leak into another.
class RouterRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tag = [](std::string name) {
      // The name is captured by value, since the handler outlives the call to tag whose parameter
      // it is.
      return [name](http::ResponseWriter& w, http::Request& r) { w.write(name + " " + r.path); };
    };
    router.handle("/static/css/", tag("css"));
    router.handle("/static/css/deep/", tag("deep"));
    router.handle("/login", tag("login"));
    router.handle("/", tag("root"));
  }
  http::ResponseWriter serve(std::string path, std::string query = "", std::string method = "GET") {
    http::Request r;
    r.method = method;
    r.path = std::move(path);
    r.rawQuery = std::move(query);
    http::ResponseWriter w;
    router.serve(w, r);
    return w;
  }
  http::Router router;
};

TEST_F(RouterRules, LongestMatchWinsAndSlashMatters) {
  struct Case {
    const char* path;
    const char* body;
  };
  // A pattern ending in a slash matches everything below it, others only the exact path.
  // "/static/css/deeper" lacks the slash of "/static/css/deep/", so it falls back to the css
  // handler, and "/login/" falls through to the root.
  const Case cases[] = {
      {"/static/css/site.css", "css /static/css/site.css"},
      {"/static/css/", "css /static/css/"},
      {"/static/css/deep/x.css", "deep /static/css/deep/x.css"},
      {"/static/css/deeper", "css /static/css/deeper"},
      {"/login", "login /login"},
      {"/login/", "root /login/"},
      {"/loginx", "root /loginx"},
      {"/static/", "root /static/"},
      {"/", "root /"},
      {"/anything/else", "root /anything/else"},
  };
  for (const auto& c : cases) {
    auto w = serve(c.path);
    EXPECT_EQ(w.status(), 200) << c.path;
    EXPECT_EQ(w.body(), c.body) << c.path;
  }
}

TEST_F(RouterRules, RedirectsBeforeAnyHandler) {
  struct Case {
    const char* path;
    const char* query;
    const char* location;
  };
  // Covers a missing trailing slash on a registered subtree and paths that change when cleaned. In
  // "/static/css/../../etc/passwd" the two ".." cancel css and static, leaving "/etc/passwd". The
  // path is escaped for Location, while the query is carried over as it came: "q=%20" is not
  // escaped again.
  const Case cases[] = {
      {"/static/css", "", "/static/css/"},
      {"/static/css", "v=1", "/static/css/?v=1"},
      {"/static/css/deep", "", "/static/css/deep/"},
      {"/static/./css/a.css", "", "/static/css/a.css"},
      {"/static//css/a.css", "", "/static/css/a.css"},
      {"/static/css/../../etc/passwd", "", "/etc/passwd"},
      {"/a/b/..", "q=%20", "/a?q=%20"},
      {"/x/./", "", "/x/"},
      {"//login", "", "/login"},
      {"/sp ace/../a b", "", "/a%20b"},
  };
  for (const auto& c : cases) {
    auto w = serve(c.path, c.query);
    EXPECT_EQ(w.status(), 301) << c.path;
    EXPECT_EQ(w.header().get("Location"), c.location) << c.path;
  }
  // No pattern "/nothing/": no redirect for a path without its slash.
  EXPECT_EQ(serve("/nothing").body(), "root /nothing");
}

TEST_F(RouterRules, NotFoundWithoutCatchAllAndBadPaths) {
  // The fixture's "/" pattern would catch every such path, so a separate router without it is
  // needed to see a 404.
  http::Router bare;
  bare.handle("/only", [](http::ResponseWriter& w, http::Request&) { w.write("x"); });
  http::Request r;
  r.method = "GET";
  r.path = "/other";
  http::ResponseWriter w;
  bare.serve(w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");

  // "*" does not start with a slash and is refused, even though this router has a catch-all.
  auto star = serve("*");
  EXPECT_EQ(star.status(), 400);
}

TEST(Answers, ErrorHasThePlainTextForm) {
  http::ResponseWriter w;
  // These preset headers belong to an answer that was given up. A length of 99 kept beside the
  // five bytes of "boom\n" would leave a client waiting, so error() has to remove it, and the type
  // must be replaced, not added a second time.
  w.header().set("Content-Length", "99");
  w.header().set("Content-Type", "text/html");
  http::error(w, "boom", 500);
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "boom\n");
  EXPECT_EQ(w.header().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.header().values("Content-Type").size(), 1u);
  EXPECT_EQ(w.header().get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.header().has("Content-Length"));
}

TEST(Answers, RedirectSetsLocationAndShortBody) {
  http::Request get;
  get.method = "GET";
  get.path = "/login";
  http::ResponseWriter w;
  http::redirect(w, get, "/overview", 303);
  EXPECT_EQ(w.status(), 303);
  EXPECT_EQ(w.header().get("Location"), "/overview");
  EXPECT_EQ(w.header().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.body(), "<a href=\"/overview\">See Other</a>.\n\n");

  http::Request post = get;
  post.method = "POST";
  http::ResponseWriter pw;
  http::redirect(pw, post, "/?m=<x>", 303);
  // The target goes into Location unchanged, angle brackets included; the POST gets no body,
  // unlike the GET above.
  EXPECT_EQ(pw.header().get("Location"), "/?m=<x>");
  EXPECT_TRUE(pw.body().empty());

  // Relative targets resolve against the request's directory.
  http::Request deep;
  deep.method = "GET";
  deep.path = "/a/b/c";
  http::ResponseWriter rw;
  // The directory of "/a/b/c" is "/a/b/"; "../d" steps up from there to "/a/d", and "?x=1" is put
  // back afterwards.
  http::redirect(rw, deep, "../d?x=1", 302);
  EXPECT_EQ(rw.header().get("Location"), "/a/d?x=1");
  http::ResponseWriter aw;
  // A target with a scheme is left alone and not resolved against the path.
  http::redirect(aw, deep, "https://example.test/p", 302);
  EXPECT_EQ(aw.header().get("Location"), "https://example.test/p");
}

TEST(HeadersTest, NamesAreCaseInsensitiveAndOrderKept) {
  http::Headers h;
  h.add("Set-Cookie", "a=1");
  h.add("X-Other", "o");
  h.add("set-cookie", "b=2");
  EXPECT_EQ(h.get("SET-COOKIE"), "a=1");
  EXPECT_EQ(h.values("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
  // set overwrites the first Set-Cookie in place and drops the second, so three fields become two
  // and X-Other moves up to index 1.
  h.set("Set-Cookie", "c=3");
  ASSERT_EQ(h.fields().size(), 2u);
  EXPECT_EQ(h.fields()[0].second, "c=3");
  EXPECT_EQ(h.fields()[1].first, "X-Other");
  h.del("x-other");
  EXPECT_FALSE(h.has("X-Other"));
  EXPECT_EQ(h.get("missing"), "");
}

}  // namespace
