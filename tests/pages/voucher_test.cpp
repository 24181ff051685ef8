/*
 * Drives /plenxcard through the portal with a scripted backend and checks what the backend is
 * sent, what the browser is shown and what is logged. A visitor names the portal and account in
 * the request, is redirected to "/" and reads the outcome there in InfoMessage; a signed-in
 * customer is redirected to /overview and reads it in Message. The outcome is shown by the page
 * after the redirect, so tests load that page with the same browser. Replies must be queued before
 * the request that uses them.
 */
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using VoucherTest = PortalTest;
using Params = std::map<std::string, std::string>;

constexpr std::string_view kVoucher = "VCH-778899";

TEST_F(VoucherTest, EmptyVoucherNeverReachesBackend) {
  {
    auto visitor = browser();
    auto r = visitor.post("/plenxcard", form({{"portal", "north"}, {"PlenxCard", ""}}));
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/");
    EXPECT_EQ(visitor.get("/").field("InfoMessage"), "No PlenxCard Provided.");
    EXPECT_EQ(backend().stats().requests, 0);
  }
  {
    auto customer = browser();
    signIn(customer);
    auto r = customer.get("/plenxcard");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/overview");
    EXPECT_TRUE(log().has("INFO", "plenxcard: "));
    EXPECT_TRUE(log().has("ERROR", "No PlenxCard provided"));
    // The overview makes two backend calls, so two replies have to be waiting before it is loaded
    // to show the message.
    reply("{}");
    reply("{}");
    EXPECT_EQ(customer.get("/overview").field("Message"), "No PlenxCard Provided.");
  }
  // The count spans both blocks and signing in leaves nothing in it, so two means that neither
  // empty voucher was sent.
  EXPECT_EQ(backend().stats().requests, 2) << "only the overview's two calls";
}

TEST_F(VoucherTest, VisitorRedeemsWithSystemCredentials) {
  // The reply has no error field. The outcome goes by that field, so FAILED and its message do not
  // stop the success text expected below.
  reply(R"({"status":"FAILED","message":"whatever"})");
  auto b = browser();
  auto r = b.post("/plenxcard", form({{"portal", "north"},
                                      {"AccountOrMeterNumber", "M-42"},
                                      {"PlenxCard", std::string(kVoucher)}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/north/vending2.php");
  EXPECT_EQ(parseQuery(reqs[0].query), (Params{{"mode", "vend"},
                                               {"submode", "pc"},
                                               {"return", "json"},
                                               {"account", "M-42"},
                                               {"plenxcard", std::string(kVoucher)}}));
  // Five parameters are joined by four ampersands. The map compared above holds one value per
  // name, so a repeated parameter could go unnoticed there; counting in the raw query shows it.
  EXPECT_EQ(std::count(reqs[0].query.begin(), reqs[0].query.end(), '&'), 4)
      << "return is sent once: " << reqs[0].query;
  EXPECT_EQ(decodeBasic(reqs[0].authorization), "sysuser:SysPass-s3cret");
  EXPECT_TRUE(log().hasRequestLine("GET", "/plenxcard"));
  EXPECT_TRUE(log().has("INFO", "plenxcard: ***"));
  EXPECT_TRUE(log().hasLine("INFO", "response: {", "}")) << log().dump();
  auto landing = b.get("/");
  EXPECT_EQ(landing.field("InfoMessage"), "Voucher applied to your account successfully");
  EXPECT_EQ(landing.field("Message"), "");
}

// The request leaves out the account and the system credentials are blank. Both still go out:
// account as an empty parameter, and the credentials as a Basic header that decodes to ":", an
// empty user and an empty password.
TEST_F(VoucherTest, VisitorWithEmptyAccountStillSendsIt) {
  settings().SystemUser = "";
  settings().SystemPass = "";
  apply();
  reply(R"({"error":0})");
  auto b = browser();
  b.get("/plenxcard?portal=north&PlenxCard=" + std::string(kVoucher));
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto q = parseQuery(reqs[0].query);
  ASSERT_TRUE(q.contains("account"));
  EXPECT_EQ(q["account"], "");
  EXPECT_EQ(decodeBasic(reqs[0].authorization), ":");
}

// The form names portal south and account 999, but the session belongs to north and 1001. Path,
// account and credentials must all come from the session, or a customer could redeem on another
// account by editing the form.
TEST_F(VoucherTest, CustomerRedeemsOnOwnAccountIgnoringFormIdentity) {
  auto b = browser();
  signIn(b);
  reply(R"({"error":0})");
  auto r = b.post("/plenxcard", form({{"portal", "south"},
                                      {"AccountOrMeterNumber", "999"},
                                      {"PlenxCard", std::string(kVoucher)}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/overview");
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/north/vending2.php");
  EXPECT_EQ(parseQuery(reqs[0].query)["account"], "1001");
  EXPECT_EQ(decodeBasic(reqs[0].authorization), "1001:" + std::string(kPassword));
  reply("{}");
  reply("{}");
  EXPECT_EQ(b.get("/overview").field("Message"), "Voucher applied to your account successfully");
}

// The reply is logged at info as a whole record, with its token and the customer's
// personal data hidden.
TEST_F(VoucherTest, LoggedReplyHidesTokenAndPersonalData) {
  auto b = browser();
  signIn(b);
  reply(R"({"error":0,"status":"OK","account":"1001","ststoken":"12345678901234567890",)"
        R"("name":"Jane Doe","email":"jane@example.org","phone1":"555-0101",)"
        R"("locaddress1":"1 Main St","transactions":[{"ststoken":"99990000111122223333"}]})");
  b.post("/plenxcard", form({{"PlenxCard", std::string(kVoucher)}}));
  std::string logged;
  // Keeps the last matching line, should more than one reply have been logged.
  for (const auto& l : log().lines())
    if (l.find("[INFO] response: {") != std::string::npos) logged = l;
  ASSERT_FALSE(logged.empty()) << log().dump();
  for (const char* field : {"STSToken:***", "Name:***", "Email:***", "Phone1:***",
                            "LocAddress1:***", "Account:1001", "Status:OK"})
    EXPECT_NE(logged.find(field), std::string::npos) << field << " in " << logged;
  // Searches the whole log, not just the reply line. The token is looked for by its first ten
  // digits, so a shortened copy would be found too, and 99990000 covers the token nested inside
  // transactions.
  for (const char* secret : {"1234567890", "99990000", "Jane", "jane@", "555-0101", "Main St"})
    EXPECT_EQ(log().dump().find(secret), std::string::npos) << secret << "\n" << log().dump();
}

TEST_F(VoucherTest, OutcomeMessages) {
  // An empty script queues no reply, as for the portal that is not configured. A refusal shows the
  // backend's own text, HTML-escaped ("&" becomes "&amp;"), or nothing if it sent none; an HTTP
  // failure or unreadable body gives the general message.
  struct Case {
    std::string name, portal, script, message;
  } cases[] = {
      {"refused", "north",
       R"([{"status":200,"body":"{\"error\":2,\"message\":\"Card already used & void\"}"}])",
       "Card already used &amp; void"},
      {"refused without text", "north", R"([{"status":200,"body":"{\"error\":2}"}])", ""},
      {"zero error", "north", R"([{"status":200,"body":"{\"error\":0,\"status\":\"NO\"}"}])",
       "Voucher applied to your account successfully"},
      {"backend fails", "north", R"([{"status":500,"body":"{}"}])",
       "Something went wrong. Please try again later."},
      {"garbage", "north", R"([{"status":200,"body":"]["}])",
       "Something went wrong. Please try again later."},
      {"unknown portal", "nowhere", "", "Something went wrong. Please try again later."},
  };
  for (const auto& c : cases) {
    backend().reset();
    log().clear();
    if (!c.script.empty()) replyRaw(c.script);
    // A fresh browser per case keeps one case's message from being read as the next one's.
    auto b = browser();
    b.post("/plenxcard", form({{"portal", c.portal},
                               {"AccountOrMeterNumber", "1001"},
                               {"PlenxCard", std::string(kVoucher)}}));
    EXPECT_EQ(b.get("/").field("InfoMessage"), c.message) << c.name;
    // The general message goes with an "err: " line. A refusal is still a readable reply, so it is
    // logged as a response, just as a success is.
    if (c.message.starts_with("Something")) {
      EXPECT_TRUE(log().hasLine("INFO", "err: ", "")) << c.name << log().dump();
    } else {
      EXPECT_TRUE(log().hasLine("INFO", "response: {", "}")) << c.name << log().dump();
    }
  }
}

// Values are merged field by field: portal and PlenxCard are in both places and the body's are
// used, while the account is in the query alone and is still taken, giving "Q". The voucher is
// sent although PlenxCards is off.
TEST_F(VoucherTest, BodyValueWinsOverQueryAndSwitchIsNotConsulted) {
  settings().PlenxCards = false;
  apply();
  reply(R"({"error":0})");
  auto b = browser();
  b.post("/plenxcard?portal=south&PlenxCard=VCH-query&AccountOrMeterNumber=Q",
         form({{"portal", "north"}, {"PlenxCard", std::string(kVoucher)}}));
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/north/vending2.php");
  auto q = parseQuery(reqs[0].query);
  EXPECT_EQ(q["plenxcard"], kVoucher);
  EXPECT_EQ(q["account"], "Q");
}

}  // namespace
}  // namespace pagetest
