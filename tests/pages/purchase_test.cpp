/*
 * Drives the purchase page through the real server and checks both ends: what the customer sees
 * and what the demo backend receives. Most tests sign in, queue a backend reply, post the card
 * form and follow the redirect back to /purchase, where the outcome is displayed. Signing in
 * resets the backend and clears the log, so later counts cover just the requests under test.
 */
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using PurchaseTest = PortalTest;
using Params = std::map<std::string, std::string>;

// The card number, expiry and security code here match entries in kSecrets, so the fixture's
// teardown also fails a test in which one of them reaches the log.
std::string cardForm() {
  return form({{"ccnum", "4111 1111 1111 1111"},
               {"expmth", "mX1"},
               {"expyear", "yX2099"},
               {"cvv", "cv9q7"},
               {"ccname", "A Customer"},
               {"email", "a@x"},
               {"phone", "0800"},
               {"zip", "Z1"},
               {"amount", "25.50"}});
}

// There is no signIn() here. The post is answered with a redirect to the landing page, which then
// carries the explanation, and the request count shows the card data went nowhere.
TEST_F(PurchaseTest, UnsignedVisitorNeverReachesBackend) {
  auto b = browser();
  auto r = b.post("/purchase", cardForm());
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_TRUE(log().has("ERROR", "unauthenticated access to /purchase"));
  EXPECT_EQ(b.get("/").field("Message"), "you must login to access this page");
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(PurchaseTest, SendsTheTwelveParametersWithTheCardNumberClosedUp) {
  auto b = browser();
  signIn(b);
  reply(R"({"error":0})");
  auto r = b.post("/purchase", cardForm());
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/purchase");
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Comparing the whole map catches an unexpected parameter as well as a missing one. It has
  // thirteen entries: the twelve from the page plus "return", which the client adds. The spaces in
  // "4111 1111 1111 1111" are gone by this point.
  EXPECT_EQ(parseQuery(reqs[0].query), (Params{{"mode", "CC"},
                                               {"includereceipt", "yes"},
                                               {"account", "1001"},
                                               {"ccnum", "4111111111111111"},
                                               {"ccexpmth", "mX1"},
                                               {"ccexpyr", "yX2099"},
                                               {"cccvv", "cv9q7"},
                                               {"ccname", "A Customer"},
                                               {"ccemail", "a@x"},
                                               {"ccphone", "0800"},
                                               {"cczip", "Z1"},
                                               {"amount", "25.50"},
                                               {"return", "json"}}));
  // The payment is made with the customer's own account and password from the sign-in, not with
  // the system user of the configuration.
  EXPECT_EQ(decodeBasic(reqs[0].authorization), "1001:" + std::string(kPassword));
  // The request line says GET for a POST too.
  EXPECT_TRUE(log().hasRequestLine("GET", "/purchase")) << log().dump();
  // The sign-in's own POST does not disturb this count, because signIn() clears the log before
  // returning.
  EXPECT_EQ(log().count("POST"), 0u);
}

TEST_F(PurchaseTest, OnlyBlanksAreRemovedAndMissingFieldsGoEmpty) {
  auto b = browser();
  signIn(b);
  reply(R"({"error":0})");
  // The leading and trailing spaces go, while the dash and the tab stay: " 4111-1111\t11 " is sent
  // as "4111-1111\t11". The other fields are left out of the form on purpose.
  b.post("/purchase", form({{"ccnum", " 4111-1111\t11 "}}));
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto q = parseQuery(reqs[0].query);
  // Checked before q["ccnum"], since operator[] would insert a missing key and change the size.
  // The at() calls below throw on a missing key, so an absent parameter is not mistaken for an
  // empty one.
  EXPECT_EQ(q.size(), 13u);
  EXPECT_EQ(q["ccnum"], "4111-1111\t11");
  for (const char* k :
       {"ccexpmth", "ccexpyr", "cccvv", "ccname", "ccemail", "ccphone", "cczip", "amount"})
    EXPECT_EQ(q.at(k), "") << k;
}

TEST_F(PurchaseTest, OutcomesAndTheirMessagesShownOnce) {
  // A case pairs a scripted backend reply with the two messages, the log line and the receipt it
  // must lead to. An empty level means that no warning or error may be logged.
  struct Case {
    std::string name;
    std::string script;
    std::string error, success;
    std::string level, line;
    // Fields are date, transaction, amount, units and token, joined by "|". Values missing from
    // the reply show as empty text or 0, so a bare success for 25.50 gives "|0|25.50|0|".
    std::string receipt = "";
  } cases[] = {
      {"refused", R"([{"status":200,"body":"{\"error\":1,\"message\":\"card declined\"}"}])",
       "There was a problem processing payment, verify card and billing information and try again",
       "", "WARN", "API reported a failure when processing payment: card declined"},
      // A 403 refuses the payment; a 401 ends the session (RecoveryTest).
      {"backend refuses the call", R"([{"status":403,"body":"{}"}])",
       "Failed processing the request, please try again later", "", "ERROR", "failed vending "},
      // The request reached the backend and no answer says it was not carried out.
      {"backend fails", R"([{"status":500,"body":"{}"}])",
       "We could not confirm your payment. It may have gone through: check your history before "
       "paying again.",
       "", "ERROR", "failed vending "},
      {"reply cut off", R"([{"status":200,"body":"{\"error\":0,","headers":{"Content-Length":"40"},"close":true}])",
       "We could not confirm your payment. It may have gone through: check your history before "
       "paying again.",
       "", "ERROR", "failed vending "},
      // Without the amount in the reply, the receipt shows the amount the customer paid.
      {"paid", R"([{"status":200,"body":"{\"error\":0}"}])", "", "Payment received, thank you.", "",
       "", "|0|25.50|0|"},
      {"negative error is success", R"([{"status":200,"body":"{\"error\":-2}"}])", "",
       "Payment received, thank you.", "", "", "|0|25.50|0|"},
      {"paid with token",
       R"([{"status":200,"body":"{\"error\":0,\"ststoken\":\"12345678901234567890\"}"}])", "",
       "Payment received, thank you. Your meter token: 1234 5678 9012 3456 7890", "", "",
       "|0|25.50|0|12345678901234567890"},
      {"paid with a full receipt",
       R"([{"status":200,"body":"{\"error\":0,\"ststoken\":\"12345678901234567890\",\"amount\":25.5,)"
       R"(\"purchasedkwh\":12.75,\"transaction\":1043,\"transdate\":\"2026-12-16 10:00:00\",)"
       R"(\"mnyplace\":\"R\",\"mnysymbol\":\"kr\"}"}])",
       "", "Payment received, thank you. Your meter token: 1234 5678 9012 3456 7890", "", "",
       "2026-12-16 10:00:00|1043|25.50\u00a0kr|12.75|12345678901234567890"},
      {"currency symbol in front",
       R"([{"status":200,"body":"{\"error\":0,\"amount\":5,\"mnyplace\":\"L\",\"mnysymbol\":\"$\"}"}])",
       "", "Payment received, thank you.", "", "", "|0|$5.00|0|"},
  };
  for (const auto& c : cases) {
    // A new browser and sign-in for each case keep messages, log lines and backend requests of the
    // previous case out of this one.
    auto b = browser();
    signIn(b);
    replyRaw(c.script);
    auto r = b.post("/purchase", cardForm());
    EXPECT_EQ(r.status, 303) << c.name;
    EXPECT_EQ(r.header("Location"), "/purchase");
    if (c.level.empty()) {
      EXPECT_EQ(log().count("[WARN]") + log().count("[ERROR]"), 0u) << log().dump();
    } else {
      // The empty suffix lets the line end in any way, so the cases fix just the level and the
      // start of the text.
      EXPECT_TRUE(log().hasLine(c.level, c.line, "")) << c.name << "\n" << log().dump();
    }
    auto shown = b.get("/purchase");
    EXPECT_EQ(shown.status, 200);
    EXPECT_EQ(shown.field("ErrorMessage"), c.error) << c.name;
    EXPECT_EQ(shown.field("SuccessMessage"), c.success) << c.name;
    EXPECT_EQ(shown.field("Receipt"), c.receipt) << c.name;
    // The first display uses up the messages and the receipt, so a reload must come back without
    // them.
    auto again = b.get("/purchase");
    EXPECT_EQ(again.field("ErrorMessage"), "");
    EXPECT_EQ(again.field("SuccessMessage"), "");
    EXPECT_EQ(again.field("Receipt"), "") << c.name;
  }
}

// The backend resets the payment's connection before replying: the payment reaches it
// once, and the customer is told to look before paying again.
TEST_F(PurchaseTest, APaymentWithoutAnAnswerIsNeverResentNorOfferedAgain) {
  auto b = browser();
  signIn(b);
  for (int i = 0; i < 3; ++i) {  // reads that leave kept connections behind
    reply("{}");
    reply("{}");
    b.get("/overview");
  }
  // Drops the requests and replies of the warm-up reads, so that the size check below counts the
  // payment alone.
  backend().reset();
  // The second reply is there for a resend to find. If the payment were sent again, two requests
  // would be recorded and the customer would see a success instead of the warning.
  replyRaw(R"([{"reset":true},{"status":200,"body":"{\"error\":0}"}])");
  auto r = b.post("/purchase", cardForm());
  EXPECT_EQ(r.status, 303);
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(parseQuery(reqs[0].query).at("mode"), "CC");
  EXPECT_EQ(b.get("/purchase").field("ErrorMessage"),
            "We could not confirm your payment. It may have gone through: check your history "
            "before paying again.");
}

TEST_F(PurchaseTest, DisplayCallsNoBackendForAnyOtherMethod) {
  settings().QuickPay = true;
  // The changed setting takes effect once apply() has built a new site from it, so this comes
  // before the first request.
  apply();
  auto b = browser();
  signIn(b);
  for (std::string method : {"GET", "HEAD", "PUT"}) {
    auto r = b.send(method, "/purchase", "", "");
    EXPECT_EQ(r.status, 200) << method;
    // A HEAD response carries no body to read fields from, so the page content is checked for GET
    // alone.
    if (method == "GET") {
      EXPECT_EQ(r.field("page"), "purchase");
      EXPECT_EQ(r.field("LoggedIn"), "true");
      EXPECT_EQ(r.field("QuickPay"), "true");
      EXPECT_EQ(r.field("order"), "page") << "theme parsed before the page";
    }
  }
  EXPECT_EQ(backend().stats().requests, 0);
}

}  // namespace
}  // namespace pagetest
