/*
 * Checks how error answers look with the ErrorPages setting off and on. One helper provokes the
 * same set of errors for both tests, so the two differ only in the setting and in what they
 * expect. Settings changed in a test take effect through apply(), which therefore comes before the
 * first request. A last test makes sure that static files, ordinary pages and redirects are left
 * as they are.
 */
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

class ErrorPagesTest : public PortalTest {
 protected:
  // Keeps only what the tests compare. A test that wants to read template fields builds a Response
  // around the body again.
  struct Answer {
    int status;
    std::string type, body;
  };
  // The three plain answers a customer can meet: an unknown page, a GET of the sign-in
  // form's target, and an overview whose backend is down.
  std::vector<Answer> meetErrors() {
    // The tests go by position: 0 and 1 are the unknown pages, 2 is the GET of /login, 3 is the
    // overview. The sign-in comes after the first three, so those are met as a visitor and only
    // the last as a customer.
    std::vector<Answer> out;
    auto b = browser();
    for (std::string target : {"/no-such-page", "/favicon.ico"}) {
      auto r = b.get(target);
      out.push_back({r.status, r.header("Content-Type"), r.body});
    }
    auto r = b.get("/login");
    out.push_back({r.status, r.header("Content-Type"), r.body});
    signIn(b);
    reply("{}", 500);
    r = b.get("/overview");
    out.push_back({r.status, r.header("Content-Type"), r.body});
    return out;
  }
};

// ErrorPages is not touched here, so this test also relies on the setting being off in the
// fixture.
TEST_F(ErrorPagesTest, OffTheAnswersStayPlain) {
  auto answers = meetErrors();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].status, 404);
  EXPECT_EQ(answers[0].body, "404 page not found\n");
  EXPECT_EQ(answers[1].body, "404 page not found\n");
  EXPECT_EQ(answers[2].status, 405);
  EXPECT_EQ(answers[2].body, "method GET is not allowed\n");
  EXPECT_EQ(answers[3].status, 500);
  EXPECT_TRUE(answers[3].body.starts_with("failed making request to API at 127.0.0.1:"))
      << answers[3].body;
  EXPECT_TRUE(answers[3].body.ends_with(" got status code: 500\n")) << answers[3].body;
  for (const auto& a : answers) EXPECT_EQ(a.type, "text/plain; charset=utf-8");
}

TEST_F(ErrorPagesTest, OnTheyAreThemedPagesAtTheSameStatus) {
  settings().ErrorPages = true;
  apply();
  auto answers = meetErrors();
  ASSERT_EQ(answers.size(), 4u);
  const int statuses[] = {404, 404, 405, 500};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    // field() reads the body alone, so the headers can stay empty.
    Response r{a.status, {}, a.body};
    EXPECT_EQ(a.status, statuses[i]);
    EXPECT_EQ(a.type, "text/html; charset=utf-8");
    EXPECT_EQ(r.field("page"), "error");
    EXPECT_EQ(r.field("Status"), std::to_string(statuses[i]));
    EXPECT_NE(r.field("Message"), "");
    EXPECT_EQ(a.body.find("status code"), std::string::npos) << "no technical text";
    EXPECT_EQ(a.body.find("127.0.0.1"), std::string::npos);
  }
  // A signed-in customer's page wears the portal's theme and the account navigation.
  Response last{answers[3].status, {}, answers[3].body};
  EXPECT_EQ(last.field("LoggedIn"), "true");
  EXPECT_EQ(last.field("theme"), "north");
  EXPECT_EQ(Response({404, {}, answers[0].body}).field("LoggedIn"), "false");
  // The technical text stays in the log.
  EXPECT_TRUE(log().hasLine("INFO", "answered 500: failed making request to API at ",
                            "got status code: 500"))
      << log().dump();
}

// With the setting on, a missing file below /static/ still gets the plain 404, and the redirect of
// a visitor who asks for the overview stays a 303.
TEST_F(ErrorPagesTest, StaticFilesAndPageAnswersPassUntouched) {
  settings().ErrorPages = true;
  apply();
  auto b = browser();
  auto missing = b.get("/static/css/missing.css");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(b.get("/").field("page"), "index");
  EXPECT_EQ(b.get("/overview").status, 303);
}

}  // namespace
}  // namespace pagetest
