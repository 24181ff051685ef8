/*
 * Posts the password reset form through a fixture browser and checks the HTTP answer, the log
 * lines and what the same browser's next GET of "/" shows. Backend answers are set up with reply
 * before the post, and the requests that arrived are read back afterwards. An outcome is handed to
 * the visitor as a message on the next page, so the tests keep the browser object and open the
 * landing page by hand. Loops clear the log on each pass so that one case cannot satisfy another's
 * expectations.
 */
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using ResetTest = PortalTest;

constexpr std::string_view kPhone = "555-0199";

// Lists all three fields even when a value is empty, so the cases for missing fields pass an empty
// value and do not leave out the key.
std::string resetForm(std::string portal, std::string account, std::string phone) {
  return form({{"portal", portal}, {"account", account}, {"phonenumber", phone}});
}

TEST_F(ResetTest, OnlyPostIsServed) {
  auto b = browser();
  // The query carries all three fields, so the refusal can only come from the method.
  auto r = b.get("/reset?portal=north&account=1001&phonenumber=1");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "method GET is not allowed\n");
  EXPECT_TRUE(log().has("WARN", "got request of type GET"));
  auto landing = b.get("/");
  EXPECT_EQ(landing.field("Message"), "");
  EXPECT_EQ(landing.field("InfoMessage"), "");
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(ResetTest, MissingFieldsInOrderPortalAccountPhone) {
  // The first case leaves everything empty yet expects only the portal message, so the portal is
  // checked before the other two.
  struct Case {
    std::string body, message, level, line;
  } cases[] = {
      {resetForm("", "", ""), "No portal given", "ERROR",
       "No portal selected at password reset screen"},
      {resetForm("north", "", std::string(kPhone)), "Account number is required to reset password",
       "WARN", "no account number given for password reset"},
      {resetForm("north", "1001", ""), "Phone Number is required to reset password", "WARN",
       "no phone number given for password reset"},
  };
  for (const auto& c : cases) {
    log().clear();
    auto b = browser();
    auto r = b.post("/reset", c.body);
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/");
    EXPECT_TRUE(log().has(c.level, c.line)) << log().dump();
    EXPECT_EQ(b.get("/").field("Message"), c.message);
  }
  // The backend is not reset inside the loop, so this zero covers all three cases together.
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(ResetTest, SendsAccountAndPhoneAsCredentials) {
  reply(R"({"error":0})");
  auto b = browser();
  // The leading space in the account is deliberate input: it must arrive untrimmed in the decoded
  // credentials.
  b.post("/reset", resetForm("north", " 1001", std::string(kPhone)));
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Comparing the whole map also proves that neither account nor phone number is sent in the
  // query.
  EXPECT_EQ(parseQuery(reqs[0].query),
            (std::map<std::string, std::string>{
                {"mode", "resetaccount"}, {"portal", "north"}, {"return", "json"}}));
  EXPECT_EQ(decodeBasic(reqs[0].authorization), " 1001:" + std::string(kPhone));
  EXPECT_TRUE(log().has("DEBUG", "apiURL == " + backend().host()));
}

TEST_F(ResetTest, VerdictByErrorNumberOnly) {
  // A reply without an error key counts as error 0, a status text is ignored in both directions,
  // and a negative number is a failure just like a positive one.
  struct Case {
    std::string replyJson;
    bool succeeded;
  } cases[] = {
      {R"({"error":0})", true},
      {R"({"status":"FAILED","message":"nope"})", true},  // no error key
      {R"({"status":"FAILED","error":0})", true},
      {R"({"status":"OK","error":3})", false},
      {R"({"error":-1})", false},
  };
  for (const auto& c : cases) {
    backend().reset();
    log().clear();
    reply(c.replyJson);
    auto b = browser();
    auto r = b.post("/reset", resetForm("north", "1001", std::string(kPhone)));
    EXPECT_EQ(r.status, 303) << c.replyJson;
    EXPECT_EQ(r.header("Location"), "/");
    auto landing = b.get("/");
    if (c.succeeded) {
      EXPECT_EQ(landing.field("InfoMessage"), "password reset succeeded") << c.replyJson;
      EXPECT_EQ(landing.field("Message"), "");
      EXPECT_TRUE(log().hasLine("DEBUG", "response from server: ", "}")) << log().dump();
    } else {
      EXPECT_EQ(landing.field("Message"),
                "password reset failed, possibly incorrect username or phone number")
          << c.replyJson;
      EXPECT_EQ(landing.field("InfoMessage"), "");
      EXPECT_TRUE(log().hasLine("ERROR", "error number: ", "")) << log().dump();
      EXPECT_TRUE(log().has("WARN", "password reset failed"));
    }
  }
  // Each pass clears the log, so this sees only the last case, the one with -1. Reordering the
  // cases would break it.
  EXPECT_TRUE(log().has("ERROR", "error number: -1"));
}

TEST_F(ResetTest, ClientErrorIs500WithItsText) {
  for (std::string portal : {"north", "nowhere"}) {
    backend().reset();
    log().clear();
    // The body would mean success by its error number, so the 500 must come from the 404 status.
    // The other portal gets no reply at all.
    if (portal == "north") reply(R"({"error":0})", 404);
    auto b = browser();
    auto r = b.post("/reset", resetForm(portal, "1001", std::string(kPhone)));
    EXPECT_EQ(r.status, 500) << portal;
    EXPECT_TRUE(r.body.starts_with("failed making request to API at ")) << r.body;
    // Drops the newline that ends the body, so the same text can be looked up inside the log
    // lines.
    std::string err = r.body.substr(0, r.body.size() - 1);
    if (portal == "north") {
      EXPECT_EQ(err,
                "failed making request to API at " + backend().host() + " got status code: 404");
    }
    // For "nowhere" the log line is expected with nothing between "URL: " and " error:".
    std::string host = portal == "north" ? backend().host() : "";
    EXPECT_TRUE(log().has("ERROR", "error: " + err)) << log().dump();
    EXPECT_TRUE(log().has("ERROR", "error parsing API URL: " + host + " error: " + err));
    // This error is answered directly, so no message may be left over for the landing page.
    auto landing = b.get("/");
    EXPECT_EQ(landing.field("Message"), "");
    EXPECT_EQ(landing.field("InfoMessage"), "");
  }
}

}  // namespace
}  // namespace pagetest
