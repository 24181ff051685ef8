/*
 * Checks the help page for visitors and for signed-in customers. Its content depends on the
 * session and the settings alone, so the tests that look at the backend expect no request from the
 * page. The portal's theme is used while an account is in the session and is gone again after
 * signing out.
 */
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using HelpTest = PortalTest;

TEST_F(HelpTest, VisitorGetsTwoFileSet) {
  settings().PlenxCards = true;
  // Without a system password the landing page hides its voucher block, but the help page passes
  // the PlenxCards flag on as it is set.
  settings().SystemPass = "";
  apply();
  auto b = browser();
  auto r = b.post("/help", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.field("page"), "help");
  EXPECT_EQ(r.field("LoggedIn"), "false");
  EXPECT_EQ(r.field("PlenxCards"), "true");
  EXPECT_EQ(r.field("theme"), "none");
  // The request was a POST, yet the log line says GET.
  EXPECT_TRUE(log().hasRequestLine("GET", "/help"));
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(HelpTest, SignedInCustomerGetsThemeBeforeHelpFile) {
  auto b = browser();
  signIn(b);
  auto r = b.get("/help");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.field("LoggedIn"), "true");
  EXPECT_EQ(r.field("theme"), "north");
  EXPECT_EQ(r.field("order"), "page");
  EXPECT_EQ(backend().stats().requests, 0);
  b.get("/logout");
  auto after = b.get("/help");
  EXPECT_EQ(after.field("LoggedIn"), "false");
  EXPECT_EQ(after.field("theme"), "none");
}

TEST_F(HelpTest, LeavesOneTimeMessagesAlone) {
  auto b = browser();
  // An empty form leaves a message in the session. The help page must neither show it nor use it
  // up, so the landing page still has it afterwards.
  b.post("/login", "");
  EXPECT_EQ(b.get("/help").field("Message"), "");
  EXPECT_EQ(b.get("/").field("Message"), "No portal given");
}

TEST_F(HelpTest, UserWithoutLoginCountsAsSignedIn) {
  // A stored user whose reply had no "login" is not signed in for the account pages,
  // but the help page goes by the account alone.
  auto b = browser();
  reply(R"({"serialnumber":"SN-1"})");
  b.post("/login", form({{"portal", "north"}, {"account", "1001"}, {"password", "pw"}}));
  auto r = b.get("/help");
  EXPECT_EQ(r.field("LoggedIn"), "true");
  EXPECT_EQ(r.field("theme"), "north");
}

}  // namespace
}  // namespace pagetest
