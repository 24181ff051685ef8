/*
 * Exercises POST /login through a browser against a scripted backend: what is refused before a
 * call goes out, what the authtest call carries and what the session holds afterwards. Each test
 * queues the backend's replies before the request that uses them, then reads the outcome from the
 * redirect, the log and the next page in the same browser. A missing field or failed
 * authentication redirects to "/" and leaves its text for the landing page's Message. A partly
 * decoded reply answers 500 in place and leaves no message.
 */
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using LoginTest = PortalTest;

// Sends all three fields even when a value is empty; cases that need a field to be absent use
// form() or an empty body.
std::string loginForm(std::string portal, std::string account, std::string password) {
  return form({{"portal", portal}, {"account", account}, {"password", password}});
}

TEST_F(LoginTest, OnlyPostIsServed) {
  for (std::string method : {"GET", "PUT"}) {
    auto b = browser();
    auto r = b.send(method, "/login?portal=north&account=1&password=x", "", "");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.body, "method " + method + " is not allowed\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(log().has("WARN", "got request of type " + method));
  }
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(LoginTest, MissingFieldsInOrderPortalAccountPassword) {
  // The first missing field, in the order portal, account, password, decides the message: the
  // third case lacks both account and password and reports the account.
  struct Case {
    std::string body, message, level, line;
  } cases[] = {
      {"", "No portal given", "ERROR", "No portal selected at login screen"},
      {loginForm("", "1001", "pw"), "No portal given", "ERROR",
       "No portal selected at login screen"},
      {form({{"portal", "north"}}), "Account number is required to login to the system", "WARN",
       "no account number given at login screen"},
      {loginForm("north", "1001", ""), "Account password is required to login to the system",
       "WARN", "no account password given at login screen"},
  };
  for (const auto& c : cases) {
    // The first two cases expect the same log line, so without clearing, the second would pass on
    // the first one's entry.
    log().clear();
    auto b = browser();
    auto r = b.post("/login", c.body);
    EXPECT_EQ(r.status, 303) << c.body;
    EXPECT_EQ(r.header("Location"), "/");
    EXPECT_TRUE(log().has(c.level, c.line)) << log().dump();
    EXPECT_EQ(b.get("/").field("Message"), c.message) << c.body;
  }
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(LoginTest, SuccessStoresTheUserAndCallsAuthtestWithTypedCredentials) {
  // The reply has a non-zero "error" next to a login and still signs in.
  reply(R"({"login":"alice","serialnumber":"SN-77","error":5})");
  auto b = browser();
  auto r = b.post("/login", loginForm("north", "1001", std::string(kPassword)));
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(r.header("Location"), "/overview");

  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/north/vending2.php");
  // The whole map is compared, so an extra parameter, such as the password, would fail here.
  EXPECT_EQ(parseQuery(reqs[0].query),
            (std::map<std::string, std::string>{
                {"mode", "authtest"}, {"account", "1001"}, {"return", "json"}}));
  EXPECT_EQ(decodeBasic(reqs[0].authorization), "1001:" + std::string(kPassword));

  EXPECT_TRUE(log().has("DEBUG", "apiURL == " + backend().host()));
  EXPECT_TRUE(log().hasLine("DEBUG", "response from server: ", "}")) << log().dump();
  // The logged reply hides the login name, which is personal data (often an e-mail).
  EXPECT_GE(log().count("Login:\"***\""), 1u);
  EXPECT_EQ(log().count("alice"), 0u);

  // The stored user carries the credentials: the next page's call uses them.
  reply(R"({"name":"Alice"})");
  reply(R"({"mnysymbol":"$"})");
  auto overview = b.get("/overview");
  EXPECT_EQ(overview.status, 200);
  reqs = backend().requests();
  // One authtest call plus the overview's two balance calls.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(decodeBasic(reqs[1].authorization), "1001:" + std::string(kPassword));
}

TEST_F(LoginTest, BlankAccountIsPassedUnchanged) {
  reply(R"({"login":"x"})");
  auto b = browser();
  b.post("/login", loginForm("north", "  ", "pw word"));
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(parseQuery(reqs[0].query)["account"], "  ");
  EXPECT_EQ(decodeBasic(reqs[0].authorization), "  :pw word");
}

TEST_F(LoginTest, RefusedOrUnreachableBackendIsAuthenticationFailure) {
  // The 401 carries a login in its body, so it is the status that refuses it; the next two replies
  // are 200 with a body that does not parse.
  struct Case {
    std::string portal, script;
  } cases[] = {
      {"north", R"([{"status":401,"body":"{\"login\":\"alice\"}"}])"},
      {"north", R"([{"status":200,"body":"<html>not json</html>"}])"},
      {"north", R"([{"status":200,"body":"{\"login\":"}])"},
      {"nowhere", ""},  // not configured: no host to call
  };
  for (const auto& c : cases) {
    backend().reset();
    log().clear();
    if (!c.script.empty()) replyRaw(c.script);
    auto b = browser();
    auto r = b.post("/login", loginForm(c.portal, "1001", std::string(kPassword)));
    EXPECT_EQ(r.status, 303) << c.script;
    EXPECT_EQ(r.header("Location"), "/");
    EXPECT_TRUE(log().hasLine("ERROR", "error: ", "")) << log().dump();
    EXPECT_TRUE(log().has("WARN", "authentication failed"));
    EXPECT_EQ(b.get("/").field("Message"),
              "Authentication failed, possibly incorrect username or password");
    // Not signed in.
    EXPECT_EQ(b.get("/overview").header("Location"), "/");
  }
}

TEST_F(LoginTest, PartlyDecodedReplyIs500) {
  // Valid JSON in which only "error" has the wrong type, unlike the unparseable bodies above that
  // end in a redirect.
  reply(R"({"status":"ok","error":"oops","login":"alice"})");
  auto b = browser();
  auto r = b.post("/login", loginForm("north", "1001", std::string(kPassword)));
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.starts_with("failed processing json from response error: ")) << r.body;
  // Drops the body's final newline, so that the text can be found inside a log line.
  std::string err = r.body.substr(0, r.body.size() - 1);
  EXPECT_TRUE(log().has("ERROR", "error: " + err)) << log().dump();
  EXPECT_TRUE(log().has("ERROR", "error parsing API URL: " + backend().host() + " error: " + err));
  EXPECT_EQ(b.get("/").field("Message"), "");
}

TEST_F(LoginTest, ReplyWithoutLoginDoesNotSignIn) {
  auto b = browser();
  reply(R"({"serialnumber":"SN-1"})");
  // The redirect alone does not prove a sign-in: without a login in the reply it still points to
  // /overview, and that page turns the visitor away.
  EXPECT_EQ(b.post("/login", loginForm("north", "1001", "pw")).header("Location"), "/overview");
  auto r = b.get("/overview");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_EQ(b.get("/").field("Message"), "you must login to access this page");
  EXPECT_EQ(backend().stats().requests, 1);
}

TEST_F(LoginTest, SigningInAgainReplacesTheUser) {
  auto b = browser();
  signIn(b);
  reply(R"({"login":"bob","serialnumber":"SN-2"})");
  b.post("/login", loginForm("north", "2002", "other"));
  reply(R"({})");
  reply(R"({})");
  b.get("/overview");
  auto reqs = backend().requests();
  // reqs[0] is bob's authtest; the overview's two calls follow with his credentials.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(decodeBasic(reqs[1].authorization), "2002:other");
}

}  // namespace
}  // namespace pagetest
