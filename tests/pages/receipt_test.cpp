// /history/receipt: one of the signed-in customer's own transactions, from the
// customer's own history; any other number is not found.
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using ReceiptTest = PortalTest;

constexpr std::string_view kHistory = R"({"com":"C1","transactions":[
  {"transaction":41,"timestamp":"2026-02-01 09:30:00","type":"CC","amount":20,"units":80,
   "ststoken":"12345678901234567890","serialnumber":"SN-77"},
  {"transaction":42,"timestamp":"2026-02-03 10:00:00","type":"AR","amount":5}]})";

TEST_F(ReceiptTest, OwnTransactionWithAndWithoutToken) {
  auto b = browser();
  signIn(b);
  reply(kHistory);
  reply(R"({"mnyplace":"L","mnysymbol":"$"})");
  auto r = b.get("/history/receipt?transaction=41");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.field("page"), "receipt");
  EXPECT_EQ(r.field("Receipt"),
            "41|2026-02-01 09:30:00|CC|$20.00|80|12345678901234567890|1001|SN-77");
  EXPECT_TRUE(r.header("Cache-Control").find("no-store") != std::string::npos)
      << r.header("Cache-Control");
  // The customer's own history, asked with the customer's own credentials.
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(parseQuery(reqs[0].query),
            (std::map<std::string, std::string>{
                {"mode", "history"}, {"account", "1001"}, {"return", "json"}}));
  EXPECT_EQ(decodeBasic(reqs[0].authorization), "1001:" + std::string(kPassword));

  reply(kHistory);
  reply(R"({"mnyplace":"R","mnysymbol":"€"})");
  auto noToken = b.get("/history/receipt?transaction=42");
  ASSERT_EQ(noToken.status, 200) << noToken.body;
  EXPECT_EQ(noToken.field("Receipt"), "42|2026-02-03 10:00:00|AR|5.00\u00a0€|0||1001|");
}

TEST_F(ReceiptTest, AnyOtherNumberIsNotFound) {
  auto b = browser();
  signIn(b);
  // Another account's transaction is not in this customer's history, whatever else the
  // address says: the account asked for is always the signed-in one.
  for (const char* query : {"transaction=99", "transaction=99&account=2002"}) {
    backend().reset();
    reply(kHistory);
    auto r = b.get(std::string("/history/receipt?") + query);
    EXPECT_EQ(r.status, 404) << query;
    auto reqs = backend().requests();
    ASSERT_EQ(reqs.size(), 1u) << query;
    EXPECT_EQ(parseQuery(reqs[0].query)["account"], "1001") << query;
  }
  // Not a transaction number at all: no backend call.
  for (const char* query : {"", "transaction=", "transaction=abc", "transaction=-41",
                            "transaction=41x", "transaction=999999999999999999999"}) {
    backend().reset();
    auto r = b.get(std::string("/history/receipt?") + query);
    EXPECT_EQ(r.status, 404) << query;
    EXPECT_EQ(backend().stats().requests, 0) << query;
  }
}

TEST_F(ReceiptTest, SignedOutVisitorIsSentToSignIn) {
  auto b = browser();
  auto r = b.get("/history/receipt?transaction=41");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_EQ(backend().stats().requests, 0);
}

}  // namespace
}  // namespace pagetest
