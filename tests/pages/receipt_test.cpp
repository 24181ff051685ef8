// /history/receipt: one of the signed-in customer's own transactions, from the
// customer's own history; any other number is not found. Which transaction is shown is
// the page's own logic, so the history comes from a fake backend.
#include "pages/portal_fixture.hpp"

// Records are written with only the members a case needs; the rest stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pagetest {
namespace {

using ReceiptTest = FakeBackendTest;

backend::APIResponse history() {
  return {.Com = "C1",
          .Transactions = std::vector<backend::Transaction>{
              {.Transaction = 41,
               .Timestamp = "2026-02-01 09:30:00",
               .SerialNumber = "SN-77",
               .STSToken = "12345678901234567890",
               .Units = 80,
               .Type = "CC",
               .Amount = 20},
              {.Transaction = 42, .Timestamp = "2026-02-03 10:00:00", .Type = "AR", .Amount = 5}}};
}

backend::APIResponse money(std::string place, std::string symbol) {
  return {.MNYPlace = std::move(place), .MNYSymbol = std::move(symbol)};
}

// The page's own parameters: the client adds "return=json" on the wire.
const backend::Params kHistoryCall{{"mode", "history"}, {"account", "1001"}};

TEST_F(ReceiptTest, OwnTransactionWithAndWithoutToken) {
  auto b = browser();
  signIn(b);
  fake().reply(history());
  fake().reply(money("L", "$"));
  auto r = b.get("/history/receipt?transaction=41");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.field("page"), "receipt");
  EXPECT_EQ(r.field("Receipt"),
            "41|2026-02-01 09:30:00|CC|$20.00|80|12345678901234567890|1001|SN-77");
  EXPECT_TRUE(r.header("Cache-Control").find("no-store") != std::string::npos)
      << r.header("Cache-Control");
  // The customer's own history, asked with the customer's own credentials.
  auto calls = fake().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].params, kHistoryCall);
  EXPECT_EQ(calls[0].portal, "north");
  EXPECT_EQ(calls[0].username + ":" + calls[0].password, "1001:" + std::string(kPassword));

  fake().reply(history());
  fake().reply(money("R", "€"));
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
    fake().reset();
    fake().reply(history());
    auto r = b.get(std::string("/history/receipt?") + query);
    EXPECT_EQ(r.status, 404) << query;
    auto calls = fake().calls();
    ASSERT_EQ(calls.size(), 1u) << query;
    EXPECT_EQ(calls[0].params.at("account"), "1001") << query;
  }
  // Not a transaction number at all: no backend call.
  for (const char* query : {"", "transaction=", "transaction=abc", "transaction=-41",
                            "transaction=41x", "transaction=999999999999999999999"}) {
    fake().reset();
    auto r = b.get(std::string("/history/receipt?") + query);
    EXPECT_EQ(r.status, 404) << query;
    EXPECT_TRUE(fake().calls().empty()) << query;
  }
}

TEST_F(ReceiptTest, SignedOutVisitorIsSentToSignIn) {
  auto b = browser();
  auto r = b.get("/history/receipt?transaction=41");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_TRUE(fake().calls().empty());
}

}  // namespace
}  // namespace pagetest
