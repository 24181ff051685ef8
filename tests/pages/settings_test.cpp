/*
 * Drives /settings as a signed-in customer. A GET fetches the account from the backend and fills
 * the page; a POST turns the form into an update call and answers with a redirect, leaving a
 * message that the next display shows once. The usual order is signIn, reply, then the request,
 * after which the recorded backend requests and the log are examined. The tests also hold the page
 * to its secrecy rules: new passwords and contact values reach the backend but are masked in the
 * log, and a successful password change ends the session.
 */
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using SettingsTest = PortalTest;
using Params = std::map<std::string, std::string>;

constexpr std::string_view kNewPassword = "NewPw-s3cret";

// Adds the three parameters that each update carries. Tests compare whole maps, so withBase({})
// means exactly these three and nothing else.
Params withBase(Params extra) {
  extra["mode"] = "updatecustomer";
  extra["account"] = "1001";
  extra["return"] = "json";
  return extra;
}

TEST_F(SettingsTest, UnsignedVisitorNeverReachesBackend) {
  auto b = browser();
  // The form would be a valid contact update, so only the missing sign-in can stop it.
  auto r = b.post("/settings", form({{"type", "contactUpdate"}, {"phone-1", "1"}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_TRUE(log().has("ERROR", "unauthenticated access to /settings"));
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(SettingsTest, DisplayShowsTheAccountSettings) {
  auto b = browser();
  signIn(b);
  // The reply carries error 7 and the page is still expected with status 200, so the display does
  // not depend on the error number.
  reply(R"({"error":7,"name":"Alice","account":"1001","serialnumber":"SN-77","com":"C7",
            "phone1":"p1","phone2":"p2","sms1":"s1","sms2":"s2","email1":"a@x","email2":"b@x",
            "invto":"email","notifydays":3,"emailnotify":true,"smsnotify":false,
            "phonenotify":true,"contract":"K-9","locname":"Home","unitwallet":5})");
  for (std::string method : {"GET", "HEAD", "PUT"}) {
    // The reply set before the loop serves the GET; the other methods each need one of their own,
    // as each display makes a backend request.
    if (method != "GET") reply("{}");
    auto r = b.send(method, "/settings", "", "");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_TRUE(log().hasRequestLine(method, "/settings")) << log().dump();
    // The other replies are empty objects, so the field values below hold only for the GET.
    if (method != "GET") continue;
    EXPECT_EQ(r.field("page"), "settings");
    EXPECT_EQ(r.field("LoggedIn"), "true");
    EXPECT_EQ(r.field("Name"), "Alice");
    EXPECT_EQ(r.field("Account"), "1001");
    EXPECT_EQ(r.field("SerialNumber"), "SN-77");
    EXPECT_EQ(r.field("Com"), "C7");
    EXPECT_EQ(r.field("Phones"), "p1,p2");
    EXPECT_EQ(r.field("SMS"), "s1,s2");
    EXPECT_EQ(r.field("Emails"), "a@x,b@x");
    EXPECT_EQ(r.field("InvTo"), "email");
    EXPECT_EQ(r.field("NotifyDays"), "3");
    // The order is email, text, phone: emailnotify true, smsnotify false and phonenotify true give
    // "true,false,true".
    EXPECT_EQ(r.field("Notify"), "true,false,true");
    EXPECT_EQ(r.field("Contract"), "K-9");
    EXPECT_EQ(r.field("LocName"), "Home");
    EXPECT_EQ(r.field("order"), "theme-north") << "theme parsed after the page";
  }
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 3u);
  // This request was sent before its reply was read, so the serial number in it comes from the
  // sign-in and not from the JSON above.
  EXPECT_EQ(parseQuery(reqs[0].query), (Params{{"mode", "balance"},
                                               {"account", "1001"},
                                               {"serialnumber", "SN-77"},
                                               {"return", "json"}}));
  EXPECT_EQ(decodeBasic(reqs[0].authorization), "1001:" + std::string(kPassword));
}

TEST_F(SettingsTest, EachUpdateTypeSendsExactlyItsEntries) {
  // In the billing cases a box counts as ticked when its field has any non-empty value: "0", "on"
  // and a single space all send "1", while an absent field sends "0". The notify flags are
  // therefore sent on each billing update, but an empty invoice or an absent notifydays is left
  // out.
  struct Case {
    std::string name;
    // In the contact case an empty field is dropped, not sent as empty: phone-2 is given as "" and
    // no phone2 is expected. Form names have a dash, parameter names do not.
    std::vector<std::pair<std::string, std::string>> fields;
    // The type is matched with its case, so "PasswdUpdate" is unknown. Such a form, like one
    // without a type, still makes a call, but with the base parameters only; its other fields are
    // ignored.
    Params sent;
    // Only a password change leads to "/", because it signs the customer out.
    std::string location;
  } cases[] = {
      {"password",
       {{"type", "passwdUpdate"},
        {"newPasswd", std::string(kNewPassword)},
        {"confirmPasswd", std::string(kNewPassword)}},
       withBase({{"passwd", std::string(kNewPassword)}}),
       "/"},
      {"billing, nothing ticked",
       {{"type", "billingUpdate"}, {"invoice", ""}},
       withBase({{"emailnotify", "0"}, {"smsnotify", "0"}, {"phonenotify", "0"}}),
       "/settings"},
      {"billing, all ticked",
       {{"type", "billingUpdate"},
        {"invoice", "post"},
        {"notifydays", "5"},
        {"notifyEmail", "0"},
        {"notifyText", "on"},
        {"notifyIRV", " "}},
       withBase({{"invto", "post"},
                 {"notifydays", "5"},
                 {"emailnotify", "1"},
                 {"smsnotify", "1"},
                 {"phonenotify", "1"}}),
       "/settings"},
      {"contact, some empty",
       {{"type", "contactUpdate"},
        {"phone-1", "111"},
        {"phone-2", ""},
        {"sms-1", "222"},
        {"email-2", "z@x"}},
       withBase({{"phone1", "111"}, {"sms1", "222"}, {"email2", "z@x"}}),
       "/settings"},
      {"unknown type",
       {{"type", "PasswdUpdate"}, {"newPasswd", "a"}, {"confirmPasswd", "a"}},
       withBase({}),
       "/settings"},
      {"no type", {{"phone-1", "111"}}, withBase({}), "/settings"},
  };
  for (const auto& c : cases) {
    auto b = browser();
    signIn(b);
    reply(R"({"status":"OK"})");
    auto r = b.post("/settings", form(c.fields));
    EXPECT_EQ(r.status, 303) << c.name;
    EXPECT_EQ(r.header("Location"), c.location) << c.name;
    auto reqs = backend().requests();
    // The loop does not reset the backend itself, so one request per pass depends on the sign-in
    // leaving an empty record.
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(parseQuery(reqs[0].query), c.sent) << c.name;
    EXPECT_EQ(decodeBasic(reqs[0].authorization), "1001:" + std::string(kPassword));
    EXPECT_TRUE(log().hasRequestLine("POST", "/settings"));
    // The expected texts use Go's notation for a map and for a nil error, and are matched
    // literally.
    EXPECT_TRUE(log().hasLine("DEBUG", "sending map[string]string{", "} to Plenx")) << log().dump();
    EXPECT_TRUE(log().hasLine("DEBUG", "updateType = ", "\terr = <nil>")) << log().dump();
  }
}

// The contact fields of a change reach the backend but not the log, at any level.
TEST_F(SettingsTest, ContactChangeIsLoggedWithItsValuesHidden) {
  auto b = browser();
  signIn(b);
  reply(R"({"status":"OK"})");
  b.post("/settings", form({{"type", "contactUpdate"},
                            {"phone-1", "555-0101"},
                            {"phone-2", "555-0102"},
                            {"sms-1", "555-0103"},
                            {"sms-2", "555-0104"},
                            {"email-1", "jane@home.example"},
                            {"email-2", "jane@work.example"}}));
  auto reqs = backend().requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Shows that masking applies to the log alone: the backend gets the real address.
  EXPECT_EQ(parseQuery(reqs[0].query).at("email1"), "jane@home.example");
  // The update is logged twice, first as a map without return and then as the query with it, so
  // the values have to be masked in both places.
  EXPECT_TRUE(log().hasLine("DEBUG", "sending map[string]string{\"account\":\"1001\", "
                                     "\"email1\":\"***\", \"email2\":\"***\", "
                                     "\"mode\":\"updatecustomer\", \"phone1\":\"***\", "
                                     "\"phone2\":\"***\", \"sms1\":\"***\", \"sms2\":\"***\"}",
                            " to Plenx"))
      << log().dump();
  EXPECT_TRUE(log().hasLine("DEBUG", "API call ", "email1=***&email2=***&mode=updatecustomer&"
                                                  "phone1=***&phone2=***&return=json&sms1=***&"
                                                  "sms2=***"))
      << log().dump();
  // Fragments are searched, not whole values, so a partly masked value is caught too. "555-01"
  // covers all four numbers and "jane@" both addresses.
  for (const char* value : {"555-01", "jane@", "home.example"})
    EXPECT_EQ(log().dump().find(value), std::string::npos) << value << "\n" << log().dump();
}

// A change that cannot succeed is not sent: it would report success and sign the
// customer out while the old password stays valid.
TEST_F(SettingsTest, APasswordChangeThatCannotSucceedSaysSoAndKeepsTheCustomer) {
  // The empty check must come before the comparison. "unconfirmed" would otherwise be reported as
  // a mismatch, and "both empty" would pass as two equal values.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string message;
  } cases[] = {
      {"mismatch",
       {{"type", "passwdUpdate"},
        {"newPasswd", std::string(kNewPassword)},
        {"confirmPasswd", "NewPw-s3cretX"}},
       "The new password and its confirmation do not match."},
      {"unconfirmed",
       {{"type", "passwdUpdate"}, {"newPasswd", std::string(kNewPassword)}},
       "Enter the new password in both fields."},
      {"both empty",
       {{"type", "passwdUpdate"}, {"newPasswd", ""}, {"confirmPasswd", ""}},
       "Enter the new password in both fields."},
  };
  for (const auto& c : cases) {
    auto b = browser();
    signIn(b);
    auto r = b.post("/settings", form(c.fields));
    EXPECT_EQ(r.status, 303) << c.name;
    EXPECT_EQ(r.header("Location"), "/settings") << c.name;
    EXPECT_EQ(backend().stats().requests, 0) << c.name;
    EXPECT_TRUE(log().has("WARN", "password change not sent: " + c.message)) << log().dump();
    // Max-Age=0 tells a browser to drop the cookie at once, so its absence shows that the session
    // was not ended.
    for (const auto& cookie : r.setCookies())
      EXPECT_EQ(cookie.find("Max-Age=0"), std::string::npos) << c.name;
    // Still signed in, the message shown once.
    reply(R"({"error":0,"name":"Alice"})");
    auto page = b.get("/settings");
    EXPECT_EQ(page.status, 200) << c.name;
    EXPECT_EQ(page.field("ErrorMessage"), c.message) << c.name;
    EXPECT_EQ(page.field("SuccessMessage"), "") << c.name;
    reply(R"({"error":0,"name":"Alice"})");
    EXPECT_EQ(b.get("/settings").field("ErrorMessage"), "") << c.name;
    // Drops the two display requests and this case's log lines, so the next case starts its count
    // from zero.
    backend().reset();
    log().clear();
  }
}

TEST_F(SettingsTest, PasswordChangeMasksTheNewPasswordAndEndsTheSession) {
  auto b = browser();
  signIn(b);
  // An empty object is enough for success; no status or error key is needed.
  reply("{}");
  auto r = b.post("/settings", form({{"type", "passwdUpdate"},
                                     {"newPasswd", std::string(kNewPassword)},
                                     {"confirmPasswd", std::string(kNewPassword)}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  ASSERT_FALSE(r.setCookies().empty());
  // A browser applies cookies in order, so the last one decides: whatever was set earlier in the
  // response, it must end with the deletion.
  EXPECT_NE(r.setCookies().back().find("Max-Age=0"), std::string::npos);
  // Looks for the masked form and expects it once.
  EXPECT_EQ(log().count(R"("passwd":"***")"), 1u) << log().dump();
  EXPECT_TRUE(log().has("DEBUG", "updateType = passwdUpdate\terr = <nil>"));
  // Signed out, and the success text went with the session.
  auto landing = b.get("/");
  EXPECT_EQ(landing.field("page"), "index");
  EXPECT_EQ(landing.field("Message"), "");
  EXPECT_EQ(landing.field("InfoMessage"), "");
}

TEST_F(SettingsTest, FailedUpdateKeepsTheCustomerSignedInWithTheMessageOnce) {
  auto b = browser();
  signIn(b);
  // The body is the same as in the successful change above, so the HTTP status alone makes this a
  // failure.
  reply("{}", 500);
  auto r = b.post("/settings", form({{"type", "passwdUpdate"},
                                     {"newPasswd", std::string(kNewPassword)},
                                     {"confirmPasswd", std::string(kNewPassword)}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/settings");
  std::string err = "failed making request to API at " + backend().host() + " got status code: 500";
  EXPECT_TRUE(log().has("ERROR", "failed updating customer account information: " + err))
      << log().dump();
  // The same error text ends the DEBUG line, where a successful update has <nil>.
  EXPECT_TRUE(log().has("DEBUG", "updateType = passwdUpdate\terr = " + err));

  reply("{}");
  auto shown = b.get("/settings");
  EXPECT_EQ(shown.status, 200);
  // The customer sees a general text, while the backend address and status code stay in the log.
  EXPECT_EQ(shown.field("ErrorMessage"),
            "Failed updating account settings, please try again later.");
  EXPECT_EQ(shown.field("SuccessMessage"), "");
  reply("{}");
  // The first display used the message up, so a second one must come out empty.
  EXPECT_EQ(b.get("/settings").field("ErrorMessage"), "");
}

TEST_F(SettingsTest, SuccessMessageSurvivesAFailedDisplay) {
  auto b = browser();
  signIn(b);
  reply("{}");
  b.post("/settings", form({{"type", "contactUpdate"}, {"email-1", "n@x"}}));
  // Makes the display fail while the success message is still waiting. The message may be taken
  // from the session only once the page can be shown; taken before the backend call, it would be
  // lost here.
  reply("{}", 502);
  auto failed = b.get("/settings");
  EXPECT_EQ(failed.status, 500);
  std::string err = "failed making request to API at " + backend().host() + " got status code: 502";
  // A failed display is answered with the error itself, not with a redirect, since /settings would
  // only fail again.
  EXPECT_EQ(failed.body, err + "\n");
  EXPECT_TRUE(log().has("ERROR", err));
  reply("{}");
  auto shown = b.get("/settings");
  // The message from the first post is still there on the third request, after the failed one in
  // between.
  EXPECT_EQ(shown.field("SuccessMessage"), "Account updated successfully");
  EXPECT_EQ(shown.field("ErrorMessage"), "");
}

}  // namespace
}  // namespace pagetest
