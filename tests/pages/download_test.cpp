/*
 * Checks the two CSV downloads, transactions and usage, from the request to the bytes of the file.
 * A test signs a browser in, gives the fake backend a reply or a failure, asks for the path and
 * compares headers and body; the calls the fake recorded then show which operation was asked for.
 * The reply has to be given before the request that uses it. File names depend on the fixture's
 * clock, so a test that moves the clock must spell out the names it expects.
 */
#include "pages/portal_fixture.hpp"

// Records are written with only the members a case needs; the rest stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pagetest {
namespace {

using namespace std::chrono_literals;

// The site's clock stands at noon, local time, of one day. The files are the page's own
// work from the records it gets, so they come from a fake backend.
class DownloadTest : public FakeBackendTest {
 protected:
  // Noon is twelve hours from midnight on either side, so the date in the file names cannot turn
  // over while a test runs.
  void SetUp() override {
    FakeBackendTest::SetUp();
    clock().setLocal(2026, 12, 15, 12, 0, 0);
  }
};

// The UTF-8 byte order mark. Both files must start with it, even when they hold no records.
const std::string kBOM = "\xEF\xBB\xBF";

// Must name the same day as the clock set in SetUp; the two are not tied together in code.
std::string localToday() {
  return "2026-12-15";
}

// Both paths must redirect before the backend is asked, and without a Content-Disposition, so that
// the browser follows the redirect and saves nothing.
TEST_F(DownloadTest, UnsignedVisitorIsSentToSignInWithoutBackendCalls) {
  for (const char* path : {"/download/transactions.csv", "/download/usage.csv"}) {
    log().clear();
    auto b = browser();
    auto r = b.get(path);
    EXPECT_EQ(r.status, 303) << path;
    EXPECT_EQ(r.header("Location"), "/") << path;
    EXPECT_EQ(r.header("Content-Disposition"), "") << path;
    EXPECT_TRUE(log().has("ERROR", std::string("unauthenticated access to ") + path)) << path;
    EXPECT_EQ(b.get("/").field("Message"), "you must login to access this page") << path;
  }
  EXPECT_TRUE(fake().calls().empty());
}

TEST_F(DownloadTest, TransactionsComeFromTheHistoryOperation) {
  auto b = browser();
  signIn(b);
  // The first record fills every column. The second leaves the token out and carries text that
  // needs care in a CSV file: a comma, quotes, a letter outside ASCII and a leading "@".
  fake().reply(backend::APIResponse{
      .Transactions = std::vector<backend::Transaction>{
          {.Transaction = 1042,
           .Timestamp = "2026-12-01 09:30:00",
           .STSToken = "12345678901234567890",
           .Units = 12.5,
           .Unit = "kWh",
           .Type = "CC",
           .Amount = 25},
          {.Transaction = 7,
           .Timestamp = "2026-11-01 00:00:00",
           .Units = 0.5,
           .Unit = "Zoë, \"kWh\"",
           .Type = "@evil",
           .Amount = 1}}});
  auto r = b.get("/download/transactions.csv");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.header("Content-Disposition"),
            "attachment; filename=\"transactions-1001-" + localToday() + ".csv\"");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  // Rows keep the order of the reply and end in CR LF. Type "CC" is written as "Card payment", 25
  // as 25.00, and the 20-digit token as five groups of four. The unit with a comma is quoted and
  // its own quotes are doubled. "@evil" gets a leading apostrophe, since spreadsheets can read a
  // cell starting with "@" as a formula. The missing token leaves the last column empty.
  EXPECT_EQ(r.body, kBOM +
                        "Date,Transaction,Type,Amount,Units,Unit,Token\r\n"
                        "2026-12-01 09:30:00,1042,Card payment,25.00,12.50,kWh,"
                        "1234 5678 9012 3456 7890\r\n"
                        "2026-11-01 00:00:00,7,'@evil,1.00,0.50,\"Zoë, \"\"kWh\"\"\",\r\n");
  auto calls = fake().calls();
  ASSERT_EQ(calls.size(), 1u);
  // The page's own parameters: the client adds "return=json" on the wire.
  EXPECT_EQ(calls[0].params, (backend::Params{{"mode", "history"}, {"account", "1001"}}));
  // The call carries the account and password of the signed-in customer, not the system
  // credentials.
  EXPECT_EQ(calls[0].username + ":" + calls[0].password, "1001:" + std::string(kPassword));
  EXPECT_TRUE(log().hasRequestLine("GET", "/download/transactions.csv")) << log().dump();
}

TEST_F(DownloadTest, UsageComesFromTheBalanceOperationOldestFirst) {
  auto b = browser();
  signIn(b);
  // The newer day is given first, so the file is in date order only if the page sorts it.
  // UsageDiff is divided by 1000 and written with three decimals: 1500 becomes 1.500.
  fake().reply(backend::APIResponse{
      .UsageDay = std::vector<backend::UsageDay>{
          {.Timestamp = 300, .Timestamp2 = "2024-01-03", .UsageDiff = 3000},
          {.Timestamp = 100, .Timestamp2 = "2024-01-01", .UsageDiff = 1500}}});
  auto r = b.get("/download/usage.csv");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.header("Content-Disposition"),
            "attachment; filename=\"usage-1001-" + localToday() + ".csv\"");
  EXPECT_EQ(r.body, kBOM + "Date,kWh\r\n2024-01-01,1.500\r\n2024-01-03,3.000\r\n");
  auto calls = fake().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params,
            (backend::Params{{"mode", "balance"}, {"submode", "detail"}, {"account", "1001"}}));

  // A reply without any usage is not an error: the file then holds just the mark and the heading
  // row.
  fake().reply(backend::APIResponse{});
  auto empty = b.get("/download/usage.csv");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, kBOM + "Date,kWh\r\n");
}

// The answer is the backend's error text with status 500, whatever status the backend gave, here
// 503. There must be no Content-Disposition, or the browser would save the error text as if it
// were the file.
TEST_F(DownloadTest, BackendFailureAnswersAsTheHistoryPageDoes) {
  for (const char* path : {"/download/transactions.csv", "/download/usage.csv"}) {
    auto b = browser();
    signIn(b);
    std::string err = "failed making request to API at " + fake().portalURL("north") +
                      " got status code: 503";
    fake().fail({.kind = backend::BackendError::Kind::Status, .text = err, .status = 503});
    auto r = b.get(path);
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(r.body, err + "\n") << path;
    EXPECT_EQ(r.header("Content-Disposition"), "") << path;
    EXPECT_TRUE(log().has("ERROR", err)) << path;
  }
}

// The file is named by the portal's local date, which turns over at local midnight.
TEST_F(DownloadTest, NamesFollowTheLocalDateAcrossMidnight) {
  // One second before the year ends, so the step below changes day, month and year at once:
  // 2026-12-31 becomes 2027-01-01.
  clock().setLocal(2026, 12, 31, 23, 59, 59);
  auto b = browser();
  signIn(b);
  // Each case is asked for twice, on either side of midnight, and its reply is given anew before
  // each request. Empty lists are enough, as only the file name is looked at.
  struct Case {
    const char* path;
    backend::APIResponse reply;
    const char* before;
    const char* after;
  } cases[] = {
      {"/download/transactions.csv",
       {.Transactions = std::vector<backend::Transaction>{}},
       "transactions-1001-2026-12-31.csv", "transactions-1001-2027-01-01.csv"},
      {"/download/usage.csv", {.UsageDay = std::vector<backend::UsageDay>{}},
       "usage-1001-2026-12-31.csv", "usage-1001-2027-01-01.csv"},
  };
  for (const auto& c : cases) {
    fake().reply(c.reply);
    EXPECT_EQ(b.get(c.path).header("Content-Disposition"),
              std::string("attachment; filename=\"") + c.before + "\"")
        << c.path;
  }
  // The browser stays signed in across the step, so both names come from the same session.
  clock().advance(1s);
  for (const auto& c : cases) {
    fake().reply(c.reply);
    EXPECT_EQ(b.get(c.path).header("Content-Disposition"),
              std::string("attachment; filename=\"") + c.after + "\"")
        << c.path;
  }
}

}  // namespace
}  // namespace pagetest
