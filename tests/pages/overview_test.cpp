/*
 * Checks what the overview page makes of the backend's balance replies. A signed-in request sends
 * two identical balance calls at once: the first queued reply fills the page, the second gives
 * only the currency symbol and its side, so most tests queue two replies in that order. If the
 * first fails the page answers 500; if the second fails the page is still served, without a
 * symbol. A message stored in the session outlives a failed page and is shown once by the next
 * page that succeeds.
 */
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using OverviewTest = PortalTest;

// Transactions and daily usage are out of order on purpose, so that a list kept in reply order can
// be told from a sorted chart. It has no currency fields: those come from the second reply.
constexpr std::string_view kBalance = R"({
  "unitwallet": 1234.5, "estremdays": 17, "wallet": 0.44, "arrearsbalance": -12.5,
  "name": "Alice", "locaddress1": "1 Main St", "locaddress2": "Springfield",
  "account": "1001", "serialnumber": "SN-77", "com": "C7", "locname": "Home",
  "contract": "K-9", "phone1": "not shown here",
  "transactions": [{"transaction": 9}, {"transaction": 4}, {"transaction": 7}],
  "usageday": [
    {"timestamp": 300, "timestamp2": "2024-01-03", "usagediff": 3000},
    {"timestamp": 100, "timestamp2": "2024-01-01", "usagediff": 1000},
    {"timestamp": 200, "timestamp2": "2024-01-02", "usagediff": 2500.5}
  ]})";

// A JSON string literal of a reply body, for a script of replies.
std::string quotedJson(std::string_view body) {
  std::string out = "\"";
  for (char c : body) {
    // A raw line break is not allowed inside a JSON string. In the body it is only white space
    // between tokens, so it can be dropped.
    if (c == '\n') continue;
    // A quote or backslash gets a backslash in front: {"a":1} becomes "{\"a\":1}". Other control
    // characters are copied unescaped, so a body must not contain them.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

TEST_F(OverviewTest, UnsignedVisitorNeverReachesBackend) {
  for (std::string method : {"GET", "POST"}) {
    // Cleared for each method, so that the POST cannot pass on the line logged for the GET.
    log().clear();
    auto b = browser();
    auto r = b.send(method, "/overview", "", "");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/");
    EXPECT_TRUE(log().has("ERROR", "unauthenticated access to /overview"));
    EXPECT_EQ(b.get("/").field("Message"), "you must login to access this page");
  }
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(OverviewTest, FillsItemsFromTheReply) {
  settings().QuickPay = true;
  settings().PlenxCards = true;
  settings().SystemPass = "";  // the landing page's condition does not apply here
  apply();
  auto b = browser();
  signIn(b);
  reply(kBalance);
  reply(R"({"mnyplace":"R","mnysymbol":"€"})");
  auto r = b.get("/overview");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.field("page"), "overview");
  EXPECT_EQ(r.field("LoggedIn"), "true");
  EXPECT_EQ(r.field("QuickPay"), "true");
  EXPECT_EQ(r.field("PlenxCards"), "true");
  // The reply's one "unitwallet" value fills both this field and UnitWallet.
  EXPECT_EQ(r.field("KWHCredit"), "1234.5");
  EXPECT_EQ(r.field("UnitWallet"), "1234.5");
  EXPECT_EQ(r.field("ESTDays"), "17");
  EXPECT_EQ(r.field("CurrencyWallet"), "0.44");
  EXPECT_EQ(r.field("ArrearsOwed"), "12.5");
  EXPECT_EQ(r.field("Name"), "Alice");
  EXPECT_EQ(r.field("LocAddress1"), "1 Main St");
  EXPECT_EQ(r.field("LocAddress2"), "Springfield");
  EXPECT_EQ(r.field("Account"), "1001");
  EXPECT_EQ(r.field("SerialNumber"), "SN-77");
  EXPECT_EQ(r.field("Com"), "C7");
  EXPECT_EQ(r.field("LocName"), "Home");
  EXPECT_EQ(r.field("Contract"), "K-9");
  EXPECT_EQ(r.field("Phone1"), "") << "not an overview field";
  EXPECT_EQ(r.field("Transactions"), "9;4;7;");
  // The list keeps the reply's order; the chart is sorted by timestamp.
  EXPECT_EQ(r.field("Usage"), "2024-01-03:3000;2024-01-01:1000;2024-01-02:2500.5;");
  EXPECT_EQ(r.field("Chart"), "2024-01-01;2024-01-02;2024-01-03;");
  EXPECT_EQ(r.field("PreMoney"), "");
  EXPECT_EQ(r.field("PostMoney"), "€");
  EXPECT_EQ(r.field("order"), "theme-north") << "theme parsed after the page";
  EXPECT_EQ(r.field("Message"), "");

  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The symbol lookup has no mode of its own: both calls ask for the same balance detail with the
  // user's credentials.
  for (const auto& q : reqs) {
    EXPECT_EQ(q.path, "/north/vending2.php");
    EXPECT_EQ(
        parseQuery(q.query),
        (std::map<std::string, std::string>{
            {"mode", "balance"}, {"submode", "detail"}, {"account", "1001"}, {"return", "json"}}));
    EXPECT_EQ(decodeBasic(q.authorization), "1001:" + std::string(kPassword));
  }
  EXPECT_TRUE(log().hasRequestLine("GET", "/overview")) << log().dump();
}

TEST_F(OverviewTest, MonthlyViewOnlyWithMonthlyRecords) {
  auto b = browser();
  signIn(b);
  // The records arrive latest first: 1701388800 is 1 December 2023 and 1698796800 is 1 November
  // 2023, both at midnight UTC. List and chart are both expected in time order.
  reply(R"({"usagemth":[{"timestamp":1701388800,"usagediff":300500},
                       {"timestamp":1698796800,"usagediff":250000}]})");
  reply("{}");
  auto r = b.get("/overview");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.field("MonthlyUsage"), "2023-11:250000;2023-12:300500;");
  // The chart divides by 1000, so 300500 becomes 300.5, while the list above keeps the reply's
  // figures.
  EXPECT_EQ(r.field("MonthlyChart"), "Nov 2023=250;Dec 2023=300.5;");

  // An empty list, a missing key and null all mean that there is no monthly view.
  for (const char* none : {R"({"usagemth":[]})", "{}", R"({"usagemth":null})"}) {
    reply(none);
    reply("{}");
    auto plain = b.get("/overview");
    ASSERT_EQ(plain.status, 200) << none;
    EXPECT_EQ(plain.field("MonthlyUsage"), "") << none;
    EXPECT_EQ(plain.field("MonthlyChart"), "") << none;
  }
}

TEST_F(OverviewTest, LowCreditWarningAtItsEdges) {
  // Credit is low when estremdays is at or below LowCreditDays, or when neither wallet nor
  // unitwallet is above zero. With a setting of 3, 4 days is not low and 3 days is. At 30 days, a
  // wallet of 0.01 with -3 units is not low, because one of the two is positive. A setting of 0
  // does not switch the warning off: 0 days still gives it.
  struct Case {
    std::int64_t setting;
    const char* reply;
    const char* low;
  } cases[] = {
      {3, R"({"estremdays":4,"wallet":10,"unitwallet":40})", "false"},
      {3, R"({"estremdays":3,"wallet":10,"unitwallet":40})", "true"},
      {3, R"({"estremdays":0,"wallet":10,"unitwallet":40})", "true"},
      {3, R"({"estremdays":-1,"wallet":10,"unitwallet":40})", "true"},
      {0, R"({"estremdays":1,"wallet":10,"unitwallet":40})", "false"},
      {0, R"({"estremdays":0,"wallet":10,"unitwallet":40})", "true"},
      // No credit of either kind, whatever the estimate says.
      {3, R"({"estremdays":30,"wallet":0,"unitwallet":0})", "true"},
      {3, R"({"estremdays":30,"wallet":-5,"unitwallet":-0.5})", "true"},
      // Credit of one kind is credit: meters keep money or units.
      {3, R"({"estremdays":30,"wallet":0,"unitwallet":12})", "false"},
      {3, R"({"estremdays":30,"wallet":8,"unitwallet":0})", "false"},
      {3, R"({"estremdays":30,"wallet":0.01,"unitwallet":-3})", "false"},
  };
  auto b = browser();
  signIn(b);
  for (const auto& c : cases) {
    settings().LowCreditDays = c.setting;
    // A changed setting takes effect through apply(). The session lasts across it, so one sign-in
    // serves all the cases.
    apply();
    reply(c.reply);
    reply("{}");
    auto r = b.get("/overview");
    ASSERT_EQ(r.status, 200) << c.reply;
    EXPECT_EQ(r.field("LowCredit"), c.low) << "LowCreditDays " << c.setting << ", " << c.reply;
  }
}

TEST_F(OverviewTest, ArrearsAreShownWithoutSign) {
  // Both signs print as 12.5: the page shows the size of the balance and drops its direction.
  for (std::string arrears : {"-12.5", "12.5"}) {
    auto b = browser();
    signIn(b);
    reply(R"({"arrearsbalance":)" + arrears + "}");
    reply("{}");
    EXPECT_EQ(b.get("/overview").field("ArrearsOwed"), "12.5") << arrears;
  }
}

TEST_F(OverviewTest, CurrencySymbolPlacement) {
  // Only an exact "R" puts the symbol after the amount. A lower-case "r", "R" with a trailing
  // space, "L" and a missing mnyplace all put it in front.
  struct Case {
    std::string symbolsReply, pre, post;
  } cases[] = {
      {R"({"mnyplace":"R","mnysymbol":"$"})", "", "$"},
      {R"({"mnyplace":"L","mnysymbol":"$"})", "$", ""},
      {R"({"mnyplace":"r","mnysymbol":"$"})", "$", ""},
      {R"({"mnyplace":"R ","mnysymbol":"$"})", "$", ""},
      {R"({"mnysymbol":"$"})", "$", ""},
  };
  auto b = browser();
  signIn(b);
  for (const auto& c : cases) {
    // The page's own data comes from this empty reply; the symbol is read from the one queued
    // next.
    reply("{}");
    reply(c.symbolsReply);
    auto r = b.get("/overview");
    EXPECT_EQ(r.field("PreMoney"), c.pre) << c.symbolsReply;
    EXPECT_EQ(r.field("PostMoney"), c.post) << c.symbolsReply;
  }
}

// The page's two balance calls are under way together (the backend holds both before
// answering either) and the page is the one they always made.
TEST_F(OverviewTest, BothBalanceCallsGoTogether) {
  auto b = browser();
  signIn(b);
  backend().reset();
  // replyRaw takes a list of replies whose body is a JSON string, hence the quoting. The 400 ms
  // delays keep both calls open long enough to overlap.
  replyRaw(R"([{"delayMs":400,"body":)" + quotedJson(kBalance) + R"(},
               {"delayMs":400,"body":"{\"mnyplace\":\"R\",\"mnysymbol\":\"$\"}"}])");
  auto r = b.get("/overview");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(backend().stats().requests, 2);
  // Calls made one after the other would give 1 here, since the first would be answered before the
  // second began.
  EXPECT_EQ(backend().stats().mostAnswering, 2);
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query, reqs[1].query);
  EXPECT_EQ(reqs[0].query, "account=1001&mode=balance&return=json&submode=detail");
  // The queries are the same, so they cannot show which call got which reply. The name exists only
  // in the first reply and the "$" only in the second, so these fields show that each was put to
  // its own use.
  EXPECT_EQ(r.field("Name"), "Alice");
  EXPECT_EQ(r.field("PreMoney"), "");
  EXPECT_EQ(r.field("PostMoney"), "$");
}

TEST_F(OverviewTest, FailedSymbolLookupStillRendersThePage) {
  auto b = browser();
  signIn(b);
  reply(R"({"name":"Alice"})");
  // Answers the symbol lookup. Its failure leaves both symbol fields empty and logs one error, and
  // the page keeps the data from the first reply.
  reply("{}", 500);
  auto r = b.get("/overview");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.field("Name"), "Alice");
  EXPECT_EQ(r.field("PreMoney"), "");
  EXPECT_EQ(r.field("PostMoney"), "");
  EXPECT_EQ(log().count("[ERROR] "), 1u) << log().dump();
  EXPECT_TRUE(log().has(
      "ERROR", "failed making request to API at " + backend().host() + " got status code: 500"));
}

TEST_F(OverviewTest, ReplyWithoutUsageGivesEmptyListAndChart) {
  auto b = browser();
  signIn(b);
  reply(R"({"name":"Alice"})");
  reply("{}");
  auto r = b.get("/overview");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.field("Usage"), "");
  EXPECT_EQ(r.field("Chart"), "");
  EXPECT_EQ(r.field("Transactions"), "");
}

TEST_F(OverviewTest, BackendFailureIs500AndKeepsTheMessage) {
  auto b = browser();
  signIn(b);
  // A voucher outcome waiting for the overview.
  b.post("/plenxcard", form({{"PlenxCard", ""}}));
  // Starts the counts afresh, so that the two requests and one error checked below belong to the
  // failed page alone.
  backend().reset();
  log().clear();

  // The failure must come first in the queue, because the first reply is the one the page cannot
  // do without.
  reply("{}", 500);
  reply("{}");
  auto failed = b.get("/overview");
  EXPECT_EQ(failed.status, 500);
  std::string err = "failed making request to API at " + backend().host() + " got status code: 500";
  EXPECT_EQ(failed.body, err + "\n");
  EXPECT_EQ(failed.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(log().has("ERROR", err)) << log().dump();
  // The symbol lookup went out with the page call; its reply is not used.
  EXPECT_EQ(backend().stats().requests, 2);
  EXPECT_EQ(log().count("[ERROR] "), 1u) << log().dump();

  reply("{}");
  reply("{}");
  // The failed page did not use up the voucher message, so it appears here; the next load shows it
  // gone.
  auto shown = b.get("/overview");
  EXPECT_EQ(shown.field("Message"), "No PlenxCard Provided.");
  EXPECT_TRUE(log().has("DEBUG", "No PlenxCard Provided."));
  reply("{}");
  reply("{}");
  EXPECT_EQ(b.get("/overview").field("Message"), "");
}

TEST_F(OverviewTest, UndecodableReplyIs500) {
  auto b = browser();
  signIn(b);
  // A string where a number is needed fails the whole page with 500, not just the one field.
  reply(R"({"wallet":"lots"})");
  auto r = b.get("/overview");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.starts_with("failed processing json from response error: ")) << r.body;
}

TEST_F(OverviewTest, PortalWithoutThemeAbandonsTheRequest) {
  auto b = browser();
  // Signs in by hand because the portal has to be "south", the one whose theme file is missing.
  reply(R"({"login":"alice"})");
  b.post("/login", form({{"portal", "south"}, {"account", "1001"}, {"password", "pw"}}));
  reply("{}");
  reply("{}");
  auto r = b.get("/overview");
  EXPECT_EQ(r.status, 0) << "connection closed without an answer";
  // The server names the missing file when it gives up on the request.
  for (int i = 0; i < 100 && log().count("portal/south/theme.tpl") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The browser can see the closed connection before the server has logged the cause, hence the
  // wait of up to 100 × 10 ms.
  EXPECT_GE(log().count("portal/south/theme.tpl"), 1u) << log().dump();
  // The landing page uses the default theme and still works.
  EXPECT_EQ(browser().get("/").status, 200);
}

}  // namespace
}  // namespace pagetest

namespace pagetest {
namespace {

// The forecast, insights and last tokens reach the page from the one balance reply.
TEST_F(OverviewTest, ForecastInsightsAndLastTokens) {
  auto b = browser();
  signIn(b);
  // Transaction 2 is the latest but has no token, so it is left out of the last tokens. The others
  // run 3 (February), 1 (January), 4 (December), and 5 (November) falls off, as the list expected
  // below ends after three. Each purchase with units works out at the same price, 10/40 = 5/20 =
  // 0.25, which is the insight's $0.25.
  reply(R"({"estremdays":6,"wallet":12.4,"unitwallet":62,"mnyplace":"L","mnysymbol":"$",
    "transactions":[
      {"transaction":1,"timestamp":"2026-01-01 10:00:00","ststoken":"11112222333344445555","type":"CC","amount":10,"units":40},
      {"transaction":2,"timestamp":"2026-03-01 10:00:00","ststoken":"","type":"AR","amount":5},
      {"transaction":3,"timestamp":"2026-02-01 10:00:00","ststoken":"22223333444455556666","type":"PC","amount":5,"units":20},
      {"transaction":4,"timestamp":"2025-12-01 10:00:00","ststoken":"33334444555566667777","type":"CC","amount":10,"units":40},
      {"transaction":5,"timestamp":"2025-11-01 10:00:00","ststoken":"44445555666677778888","type":"CC","amount":10,"units":40}]})");
  reply(R"({"mnyplace":"L","mnysymbol":"$"})");
  auto r = b.get("/overview");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string forecast = r.field("Forecast");
  // Only the two ends of the forecast are compared, which leaves out the date after "until".
  EXPECT_TRUE(forecast.starts_with("false|6|About 6 days left, until ")) << forecast;
  EXPECT_TRUE(forecast.ends_with("|$12.40, 62 kWh")) << forecast;
  EXPECT_EQ(r.field("Insights"), "price=$0.25;");
  // Latest first by time stamp, only those with a token.
  EXPECT_EQ(r.field("RecentTokens"), "3;1;4;");

  reply(R"({"estremdays":0,"wallet":0,"unitwallet":0})");
  reply("{}");
  auto none = b.get("/overview");
  ASSERT_EQ(none.status, 200);
  // With no credit the first part turns to true and the last, "$12.40, 62 kWh" above, is empty.
  EXPECT_EQ(none.field("Forecast"), "true|0|No credit left|");
  EXPECT_EQ(none.field("RecentTokens"), "");
}

}  // namespace
}  // namespace pagetest
