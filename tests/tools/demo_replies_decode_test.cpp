// Every demo operation's reply goes through the portal's own backend client: a reply
// whose member has the wrong JSON type or width would fail to decode there.
#include <gtest/gtest.h>

#include <string>

#include "backend/client.hpp"
#include "core/config.hpp"
#include "support/demo_backend.hpp"

namespace {

using backend::Params;

// Both configured portals share one DemoBackend host, so requests differ by portal key and
// credentials, not by address. GoogleTest builds a new fixture object for each TEST_F, so each
// test starts with a newly constructed backend.
class DemoRepliesDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.Portals["north"] = core::Portal{"North", "north", "", demo_.host()};
    cfg_.Portals["south"] = core::Portal{"South", "south", "", demo_.host()};
  }

  // Sends one request that must decode. EXPECT_TRUE doesn't stop the test, so on failure the error
  // text is reported and a default APIResponse comes back; the caller's field checks then run on
  // default values instead of reading an empty result.
  backend::APIResponse call(const std::string& portal, const std::string& user,
                            const std::string& password, const Params& params) {
    auto reply = backend::Client(cfg_).sendAPIRequest(portal, user, password, params);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().text);
    return reply.value_or(backend::APIResponse{});
  }

  // Declared before cfg_ and built from the sample data before SetUp runs, because SetUp reads its
  // host() to fill the portal entries.
  testsupport::DemoBackend demo_{testsupport::DemoBackend::sampleData()};
  core::config cfg_;
};

// Between them the three modes used here cover text, float, double, integer, boolean and list
// members of the reply.
TEST_F(DemoRepliesDecode, AccountPagesReadEveryField) {
  auto auth = call("north", "100102", "riverbank", {{"mode", "authtest"}, {"account", "100102"}});
  EXPECT_EQ(auth.Login, "bob");
  EXPECT_EQ(auth.SerialNumber, "04120001002");

  auto detail = call("north", "100102", "riverbank",
                     {{"mode", "balance"}, {"submode", "detail"}, {"account", "100102"}});
  EXPECT_EQ(detail.Name, "Bob Fischer");
  EXPECT_EQ(detail.MNYSymbol, "$");
  EXPECT_EQ(detail.MNYPlace, "L");
  // 3.2 has no exact binary form, so the float comparison tolerates rounding in the last places;
  // -12.5 below is exact in binary.
  EXPECT_FLOAT_EQ(detail.Wallet, 3.2f);
  EXPECT_DOUBLE_EQ(detail.ArrearsBalance, -12.5);
  EXPECT_GT(detail.ESTREMDays, 0);
  // The lists are optional members, so ASSERT ends the test before a missing one is dereferenced,
  // and a second ASSERT guards front() against an empty list.
  ASSERT_TRUE(detail.UsageDay);
  EXPECT_EQ(detail.UsageDay->size(), 60u);
  ASSERT_TRUE(detail.Transactions);
  ASSERT_FALSE(detail.Transactions->empty());
  EXPECT_EQ(detail.Transactions->front().STSToken.size(), 20u);

  auto settings =
      call("south", "200201", "lindenbaum",
           {{"mode", "balance"}, {"account", "200201"}, {"serialnumber", "07930002001"}});
  EXPECT_EQ(settings.NotifyDays, 2);
  EXPECT_TRUE(settings.EmailNotify);
  EXPECT_FALSE(settings.SMSNotify);
  EXPECT_EQ(settings.SMS1, "+49 170 5550201");

  auto history =
      call("south", "200201", "lindenbaum", {{"mode", "history"}, {"account", "200201"}});
  ASSERT_TRUE(history.Readings);
  ASSERT_FALSE(history.Readings->empty());
  EXPECT_EQ(history.Readings->front().Multiplier, 1);
  EXPECT_EQ(history.Com, "Südstrom Energie");
}

// The requests share one backend and their order matters: the voucher must be accepted once before
// the repeat can be refused. Refusals such as a declined card still decode as replies with a
// nonzero Error, so they can go through call(), which expects success.
TEST_F(DemoRepliesDecode, ChangesAndTheirRefusals) {
  auto update = call("north", "100101", "sunflower",
                     {{"mode", "updatecustomer"}, {"account", "100101"}, {"notifydays", "7"}});
  EXPECT_EQ(update.Error, 0);

  auto paid = call("north", "100101", "sunflower",
                   {{"mode", "CC"},
                    {"account", "100101"},
                    {"amount", "5"},
                    {"ccnum", "4111111111111111"},
                    {"cccvv", "123"},
                    {"ccexpmth", "01"},
                    {"ccexpyr", "2031"}});
  EXPECT_EQ(paid.Error, 0);
  EXPECT_FLOAT_EQ(paid.Amount, 5.0f);
  EXPECT_EQ(paid.STSToken.size(), 20u);
  EXPECT_GT(paid.Transaction, 0);

  // Same account and amount as the accepted payment, but another card number and no cccvv or
  // expiry fields; the expected message shows that the refusal is about the card.
  auto declined =
      call("north", "100101", "sunflower",
           {{"mode", "CC"}, {"account", "100101"}, {"amount", "5"}, {"ccnum", "4000000000000002"}});
  EXPECT_EQ(declined.Error, 1);
  EXPECT_EQ(declined.Message, "card declined");

  // Signs in as portal-system instead of the customer, so the account parameter alone says who
  // receives the voucher.
  auto voucher = call("south", "portal-system", "demo-system-pass",
                      {{"mode", "vend"},
                       {"submode", "pc"},
                       {"account", "200202"},
                       {"plenxcard", "2222333344445555"}});
  EXPECT_EQ(voucher.Error, 0);
  auto again = call("south", "portal-system", "demo-system-pass",
                    {{"mode", "vend"},
                     {"submode", "pc"},
                     {"account", "200202"},
                     {"plenxcard", "2222333344445555"}});
  EXPECT_EQ(again.Error, 4);
  EXPECT_EQ(again.Message, "voucher already used");

  // The two resets differ only in the password argument: "+49 30 5550202" gives Error 0, while
  // "000" gives Error 3 in a reply that still decodes.
  auto reset =
      call("south", "200202", "+49 30 5550202", {{"mode", "resetaccount"}, {"portal", "south"}});
  EXPECT_EQ(reset.Error, 0);
  auto refused = call("south", "200202", "000", {{"mode", "resetaccount"}, {"portal", "south"}});
  EXPECT_EQ(refused.Error, 3);

  // A refused sign-in is no JSON success: the client reports the status.
  auto bad = backend::Client(cfg_).sendAPIRequest("north", "100101", "wrong", {{"mode", "authtest"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text.find("got status code: 401"), std::string::npos) << bad.error().text;
}

}  // namespace
