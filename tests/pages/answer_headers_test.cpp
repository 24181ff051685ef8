// Headers every kind of answer carries: no type sniffing anywhere, and nothing that may
// hold account data or a one-time message kept by a cache.
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using AnswerHeadersTest = PortalTest;

TEST_F(AnswerHeadersTest, PagesRedirectsAndErrorsAreNeverStoredStaticFilesAre) {
  auto b = browser();
  signIn(b);
  reply(R"({"error":0,"name":"Alice"})");
  struct Case {
    std::string name;
    Response r;
    int status;
    std::string cacheControl;
  };
  std::vector<Case> cases;
  cases.push_back({"landing page", browser().get("/"), 200, "no-store"});
  cases.push_back({"account page", b.get("/overview"), 200, "no-store"});
  cases.push_back({"redirect with a one-time message",
                   browser().post("/login", form({{"portal", ""}})), 303, "no-store"});
  cases.push_back({"page error", b.get("/no-such-page"), 404, "no-store"});
  cases.push_back({"method error", browser().get("/login"), 405, "no-store"});
  cases.push_back({"static file", browser().get("/static/css/site.css"), 200,
                   "max-age=86400"});
  cases.push_back({"missing static file", browser().get("/static/css/none.css"), 404, ""});
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.status, c.status) << c.name;
    EXPECT_EQ(c.r.header("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(c.r.header("Cache-Control"), c.cacheControl) << c.name;
  }
  // A static file keeps its validator, so browsers revalidate it cheaply.
  auto css = browser().get("/static/css/site.css");
  ASSERT_FALSE(css.header("Last-Modified").empty());
  auto again = browser().send("GET", "/static/css/site.css", {}, {},
                              {{"If-Modified-Since", css.header("Last-Modified")}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.header("Cache-Control"), "max-age=86400") << "a revalidated file lives again";
}

TEST_F(AnswerHeadersTest, StaticMaxAgeSetsTheLifetimeAndZeroLeavesItOut) {
  for (auto [age, want] : {std::pair{std::int64_t{600}, std::string("max-age=600")},
                           std::pair{std::int64_t{0}, std::string()}}) {
    settings().StaticMaxAge = age;
    apply();
    auto css = browser().get("/static/css/site.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.header("Cache-Control"), want) << age;
    EXPECT_FALSE(css.header("Last-Modified").empty()) << "validators kept";
  }
}

}  // namespace
}  // namespace pagetest
