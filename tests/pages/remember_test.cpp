/*
 * Covers what survives an interrupted visit: the page a visitor wanted, the harmless part of a
 * form, and the message explaining what happened. Two table tests check the path and voucher
 * helpers directly; the rest go through the server with scripted backend replies. These follow a
 * common pattern: cause a redirect, read the landing or form page once to see the kept values, and
 * read it again where they must have been used up.
 */
#include "pages/remember.hpp"

#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {


// The landing page shows this after the backend answers 401 to a signed-in customer's call. A 401
// during sign-in itself gives a different message.
constexpr std::string_view kSignInAgain =
    "Please sign in again: your password was changed or your sign-in is no longer valid.";

// Mixes four card fields with five that may be kept. Tests expect the amount, name, email, phone
// and zip back, and the number, expiry and security code gone.
std::string paymentForm() {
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

class RecoveryTest : public PortalTest {
 protected:
  // Signs in without the fixture's check of the redirect target, which is the subject here.
  static Response signInTo(Browser& b) {
    // Queued before the post because the sign-in itself calls the backend. Unlike signIn(), this
    // helper leaves the log and recorded requests alone.
    reply(R"({"login":"alice","serialnumber":"SN-77"})");
    return b.post("/login",
                  form({{"portal", "north"}, {"account", "1001"}, {"password", "Pw-s3cret"}}));
  }
};

// A path passes when it starts with a single slash and holds no backslash, control character,
// malformed percent sequence or encoded slash or backslash. Decoding once is not enough:
// "/%252F%252F" becomes "/%2F%2F" and after a second pass "///", which a browser can take for
// another host.
TEST(LocalPath, OnlyPathsOfThisPortal) {
  struct Case {
    std::string_view path;
    bool local;
  } cases[] = {
      {"/overview", true},
      {"/purchase", true},
      {"/download/usage.csv", true},
      {"", false},
      {"overview", false},
      {"//evil.example", false},
      {"//evil.example/overview", false},
      {"/\\evil", false},
      {"/\\/evil.example", false},
      {"/over\\view", false},
      {"https://evil.example/", false},
      {"https:evil.example", false},
      {"/%2F/evil.example", false},
      {"/%2f%2fevil.example", false},
      {"/%5Cevil", false},
      {"/%252F%252Fevil.example", false},  // encoded twice
      {"/%", false},
      {"/%zz", false},
      {"/over\nview", false},
      {"/%0d%0aSet-Cookie:x", false},
      {"/\t/evil.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pages::isLocalPath(c.path), c.local) << c.path;
}

// Spaces and dashes are dropped only if what remains is digits and not empty; otherwise the typed
// text goes out unchanged. So " 1111 - 2222 " becomes "11112222", but "VCH-778899" keeps its dash
// because of the letters. Tabs and underscores do not count as separators.
TEST(VoucherDigits, DigitsOnceSpacesAndDashesAreOut) {
  struct Case {
    std::string_view typed, sent;
  } cases[] = {
      {"1111222233334444", "1111222233334444"},
      {"1111 2222 3333 4444", "1111222233334444"},
      {"1111-2222-3333-4444", "1111222233334444"},
      {" 1111 - 2222 ", "11112222"},
      {"VCH-778899", "VCH-778899"},  // not digits: as typed
      {"1111\t2222", "1111\t2222"},
      {"1111_2222", "1111_2222"},
      {"- -", "- -"},  // nothing left: as typed
  };
  for (const auto& c : cases) EXPECT_EQ(pages::voucherDigits(c.typed), c.sent) << c.typed;
}

TEST_F(RecoveryTest, BackendRefusalEndsTheSessionWithOneMessage) {
  for (std::string page : {"/overview", "/history", "/settings"}) {
    auto b = browser();
    signIn(b);
    reply("{}", 401);
    auto r = b.get(page);
    EXPECT_EQ(r.status, 303) << page;
    EXPECT_EQ(r.header("Location"), "/") << page;
    // The customer gets the redirect without the raw backend status that other failures put in the
    // body.
    EXPECT_EQ(r.body.find("status code"), std::string::npos) << r.body;
    auto landing = b.get("/");
    EXPECT_EQ(landing.field("Message"), kSignInAgain) << page;
    EXPECT_EQ(landing.field("LoggedIn"), "false");
    EXPECT_EQ(b.get("/").field("Message"), "") << "shown once";
    // The session is gone: the next account page goes to sign-in without a backend call.
    backend().reset();
    EXPECT_EQ(b.get(page).header("Location"), "/");
    EXPECT_EQ(backend().stats().requests, 0) << page;
    // signIn() cleared the log at the start of this round, so the line must come from this page's
    // refusal and not from an earlier one.
    EXPECT_TRUE(log().hasLine("WARN", "backend refused the session's credentials", "401"))
        << log().dump();
  }
}

TEST_F(RecoveryTest, RefusalOfAPaymentOrVoucherEndsTheSessionToo) {
  {
    auto b = browser();
    signIn(b);
    reply("{}", 401);
    auto r = b.post("/purchase", paymentForm());
    EXPECT_EQ(r.header("Location"), "/");
    EXPECT_EQ(b.get("/").field("Message"), kSignInAgain);
    // Signing in again returns to the form, filled in without card data.
    auto back = signInTo(b);
    EXPECT_EQ(back.header("Location"), "/purchase");
    // The kept fields are listed by name as "name:value;", so an extra card field would make the
    // comparison fail.
    EXPECT_EQ(b.get("/purchase").field("Form"),
              "amount:25.50;ccname:A Customer;email:a@x;phone:0800;zip:Z1;");
  }
  {
    auto b = browser();
    signIn(b);
    reply("{}", 401);
    EXPECT_EQ(b.post("/plenxcard", form({{"PlenxCard", "1111"}})).header("Location"), "/");
    EXPECT_EQ(b.get("/").field("Message"), kSignInAgain);
  }
}

// Only a 401 ends the session. After 403 and 500 the page answers 500 with the backend's status in
// the text, and the same browser can still open the overview afterwards.
TEST_F(RecoveryTest, OtherBackendFailuresKeepTheSessionAndThePlainAnswer) {
  auto b = browser();
  signIn(b);
  for (int status : {403, 500}) {
    reply("{}", status);
    auto r = b.get("/overview");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.find("got status code: " + std::to_string(status)) != std::string::npos, true)
        << r.body;
  }
  // Two replies are queued for the single overview request that follows.
  reply(R"({"account":"1001"})");
  reply(R"({})");
  EXPECT_EQ(b.get("/overview").status, 200) << "still signed in";
}

// The visit while signed out is what stores the target. The first sign-in uses it up, so a second
// one in the same browser falls back to /overview.
TEST_F(RecoveryTest, SignInReturnsToTheRememberedPageOnce) {
  for (std::string page : {"/history", "/settings", "/purchase", "/download/usage.csv"}) {
    auto b = browser();
    EXPECT_EQ(b.get(page).header("Location"), "/");
    EXPECT_EQ(signInTo(b).header("Location"), page);
    EXPECT_EQ(signInTo(b).header("Location"), "/overview") << "taken once";
  }
  auto b = browser();
  EXPECT_EQ(signInTo(b).header("Location"), "/overview");
  // Paths that are not account pages are never remembered.
  for (std::string target : {"//evil.example", "/%2F%2Fevil.example", "/nope"}) {
    auto v = browser();
    v.get(target);
    EXPECT_EQ(signInTo(v).header("Location"), "/overview") << target;
  }
}

TEST_F(RecoveryTest, PurchaseAfterTheSessionEndedComesBackWithoutCardData) {
  auto b = browser();
  auto r = b.post("/purchase", paymentForm());
  EXPECT_EQ(r.header("Location"), "/");
  // Has to come before signInTo(), which makes a backend request of its own.
  EXPECT_EQ(backend().stats().requests, 0);
  EXPECT_EQ(signInTo(b).header("Location"), "/purchase");
  auto page = b.get("/purchase");
  EXPECT_EQ(page.field("Form"), "amount:25.50;ccname:A Customer;email:a@x;phone:0800;zip:Z1;");
  // Searches the whole page, not just the form field, so card data placed anywhere in the markup
  // is caught.
  for (std::string_view card : {"4111", "cv9q7", "mX1", "yX2099"})
    EXPECT_EQ(page.body.find(card), std::string::npos) << card;
  EXPECT_EQ(b.get("/purchase").field("Form"), "") << "shown once";
}

TEST_F(RecoveryTest, FailedPaymentKeepsAmountAndContact) {
  // One script is a clear refusal and the other a failure with an unknown outcome; both must bring
  // the form back without the card number.
  for (std::string script : {R"([{"status":200,"body":"{\"error\":1,\"message\":\"card declined\"}"}])",
                             R"([{"status":500,"body":"{}"}])"}) {
    auto b = browser();
    signIn(b);
    replyRaw(script);
    b.post("/purchase", paymentForm());
    auto page = b.get("/purchase");
    EXPECT_NE(page.field("ErrorMessage"), "");
    EXPECT_EQ(page.field("Form"), "amount:25.50;ccname:A Customer;email:a@x;phone:0800;zip:Z1;");
    EXPECT_EQ(page.body.find("4111"), std::string::npos);
  }
  // A payment that went through leaves no form behind, and its receipt names the account.
  auto b = browser();
  signIn(b);
  reply(R"({"error":0,"ststoken":"12345678901234567890","wallet":42.5,"unitwallet":212.5,"mnysymbol":"$"})");
  b.post("/purchase", paymentForm());
  auto page = b.get("/purchase");
  EXPECT_EQ(page.field("Form"), "");
  // Account and serial number come from the sign-in, as the payment reply holds neither. The
  // wallet 42.5 is shown as money, "$42.50", and the unit balance stays "212.5".
  EXPECT_EQ(page.field("ReceiptAccount"), "1001|SN-77|$42.50|212.5");
}

TEST_F(RecoveryTest, FailedSignInKeepsUtilityAndAccountNeverThePassword) {
  auto b = browser();
  reply("{}", 401);
  auto r = b.post("/login", form({{"portal", "north"}, {"account", "1001"}, {"password", "Pw-s3cret"}}));
  EXPECT_EQ(r.header("Location"), "/");
  auto landing = b.get("/");
  EXPECT_EQ(landing.field("Message"), "Authentication failed, possibly incorrect username or password");
  EXPECT_EQ(landing.field("Form"), "account:1001;portal:north;");
  EXPECT_EQ(landing.body.find("Pw-s3cret"), std::string::npos);
  // This read also proves the kept form is used up, so the values seen after the next post must
  // come from that post.
  EXPECT_EQ(b.get("/").field("Form"), "");
  // A missing password keeps them too.
  b.post("/login", form({{"portal", "north"}, {"account", "1001"}}));
  EXPECT_EQ(b.get("/").field("Form"), "account:1001;portal:north;");
}

// Follows a voucher through both entrances: a signed-in customer, who lands on the overview, and a
// visitor, who lands on the sign-in page. Each sees the token and the amount, with 10 shown as
// "10.00".
TEST_F(RecoveryTest, VoucherNumbersAsPrintedAndTheTokenShown) {
  settings().SystemUser = "portal-system";
  settings().SystemPass = "SysPass-s3cret";
  apply();
  constexpr std::string_view kVended =
      R"({"error":0,"ststoken":"12345678901234567890","amount":10,"transaction":70007})";
  {
    auto b = browser();
    signIn(b);
    reply(kVended);
    EXPECT_EQ(b.post("/plenxcard", form({{"PlenxCard", "1111 2222-3333 4444"}})).header("Location"),
              "/overview");
    // Read before the overview is opened, because that page adds backend requests and would break
    // the count of one.
    auto reqs = backend().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(parseQuery(reqs[0].query)["plenxcard"], "1111222233334444");
    reply(R"({"account":"1001"})");
    reply(R"({})");
    auto overview = b.get("/overview");
    EXPECT_EQ(overview.field("Message"), "Voucher applied to your account successfully");
    EXPECT_EQ(overview.field("Voucher"), "12345678901234567890|10.00");
  }
  {
    auto v = browser();
    // The earlier block left its overview requests recorded, and this browser has no signIn() to
    // clear them.
    backend().reset();
    reply(kVended);
    // With no session to supply them, the form itself names the portal and the account.
    v.post("/plenxcard", form({{"PlenxCard", "VCH-778899"},
                               {"portal", "north"},
                               {"AccountOrMeterNumber", "1001"}}));
    auto reqs = backend().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(parseQuery(reqs[0].query)["plenxcard"], "VCH-778899") << "not digits: as typed";
    auto landing = v.get("/");
    EXPECT_EQ(landing.field("InfoMessage"), "Voucher applied to your account successfully");
    EXPECT_EQ(landing.field("Voucher"), "12345678901234567890|10.00");
    EXPECT_EQ(v.get("/").field("Voucher"), "") << "shown once";
  }
  {
    // A refused voucher shows no token.
    auto v = browser();
    backend().reset();
    // A positive error code is a refusal, and the backend's own text is what the visitor gets to
    // read.
    reply(R"({"error":5,"message":"voucher not found"})");
    v.post("/plenxcard", form({{"PlenxCard", "1"}, {"portal", "north"}, {"AccountOrMeterNumber", "1001"}}));
    auto landing = v.get("/");
    EXPECT_EQ(landing.field("InfoMessage"), "voucher not found");
    EXPECT_EQ(landing.field("Voucher"), "");
  }
}

}  // namespace
}  // namespace pagetest
