/*
 * Checks the history page, which is built from two backend calls: first the history operation,
 * then the balance operation, from which the money symbol is taken. Replies are scripted in that
 * same order before the page is asked for. The remaining tests cover a visitor without a session,
 * replies without lists, and a failing first call.
 */
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using HistoryTest = PortalTest;

// The redirect must come before any backend call; the reason is left in the session and shown on
// the landing page.
TEST_F(HistoryTest, UnsignedVisitorNeverReachesBackend) {
  auto b = browser();
  auto r = b.post("/history", "");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_TRUE(log().has("ERROR", "unauthenticated access to /history"));
  EXPECT_EQ(b.get("/").field("Message"), "you must login to access this page");
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(HistoryTest, ShowsTransactionsAndReadingsInReplyOrder) {
  settings().PlenxCards = true;
  settings().SystemUser = "";
  apply();
  auto b = browser();
  signIn(b);
  // Used by the first call. The ids and months are out of order on purpose: the page has to show
  // them as they came, 5;2;8 and 2024-03 before 2024-01. The name in this reply must not reach the
  // page.
  reply(R"({"com":"C1","name":"not shown",
            "transactions":[{"transaction":5},{"transaction":2},{"transaction":8}],
            "readings":[{"billingtimestamp":"2024-03","reading":30},
                        {"billingtimestamp":"2024-01","reading":10}]})");
  // Used by the second call. With "mnyplace" set to "L" the symbol goes in front of the amount, so
  // PreMoney is "£" and PostMoney stays empty.
  reply(R"({"mnyplace":"L","mnysymbol":"£"})");
  // Any method is served alike and logged as GET.
  auto r = b.post("/history", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.field("page"), "history");
  EXPECT_EQ(r.field("LoggedIn"), "true");
  EXPECT_EQ(r.field("PlenxCards"), "true");
  EXPECT_EQ(r.field("Com"), "C1");
  EXPECT_EQ(r.field("Transactions"), "5;2;8;");
  EXPECT_EQ(r.field("Readings"), "2024-03:30;2024-01:10;");
  EXPECT_EQ(r.field("PreMoney"), "£");
  EXPECT_EQ(r.field("PostMoney"), "");
  EXPECT_EQ(r.field("Name"), "");
  EXPECT_EQ(r.field("Message"), "");
  EXPECT_EQ(r.field("order"), "page") << "theme parsed before the page";
  EXPECT_TRUE(log().hasRequestLine("GET", "/history")) << log().dump();

  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The history call names the account and is made with the customer's own password.
  EXPECT_EQ(parseQuery(reqs[0].query),
            (std::map<std::string, std::string>{
                {"mode", "history"}, {"account", "1001"}, {"return", "json"}}));
  EXPECT_EQ(decodeBasic(reqs[0].authorization), "1001:" + std::string(kPassword));
  EXPECT_EQ(parseQuery(reqs[1].query)["mode"], "balance");
}

// A reply with status 200 that reports an error in its body is still rendered, as a page with
// empty lists.
TEST_F(HistoryTest, EmptyReplyRendersEmptyLists) {
  auto b = browser();
  signIn(b);
  reply(R"({"status":"failed","error":4})");
  reply("{}");
  auto r = b.get("/history");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.field("Transactions"), "");
  EXPECT_EQ(r.field("Readings"), "");
}

TEST_F(HistoryTest, BackendFailureIs500) {
  auto b = browser();
  signIn(b);
  reply("{}", 503);
  auto r = b.get("/history");
  std::string err = "failed making request to API at " + backend().host() + " got status code: 503";
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, err + "\n");
  EXPECT_TRUE(log().has("ERROR", err));
  // The first call failed, so the page gives up there and the balance call is not made.
  EXPECT_EQ(backend().stats().requests, 1);
}

}  // namespace
}  // namespace pagetest
