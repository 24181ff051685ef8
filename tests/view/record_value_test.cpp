/*
 * Checks how backend replies and their element records turn into template values, and how those
 * values print. A JSON reply is decoded, view::toValue makes a record of named fields from it, and
 * the tests then read each field's JSON key, kind and width. Element records are converted
 * directly from default objects, since their names and keys do not depend on the data. The
 * printing test passes such values on to tmpl::sprintf. Throughout, a sequence missing from the
 * reply must stay distinct from one that was sent empty.
 */
#include "backend/records.hpp"
#include "view/record_value.hpp"

#include <gtest/gtest.h>

#include <string>

#include "backend/decode.hpp"
#include "tmpl/printf.hpp"

namespace {

using tmpl::Kind;
using tmpl::Value;

// Throws with the field's name when it is missing, so the test fails with a clear message instead
// of following a null pointer. The result refers to what v holds, so v has to outlive it.
const tmpl::Field& fieldOf(const Value& v, std::string_view name) {
  const tmpl::Field* f = v.field(name);
  if (!f) throw std::runtime_error("no field " + std::string(name));
  return *f;
}

TEST(RecordsTest, ReplyValueKeepsGoNamesKeysKindsAndOrder) {
  auto r = backend::decodeAPIResponse(
      R"({"status":"ok","error":2,"notifydays":7,"wallet":0.44,"unitwallet":0.44,"emailnotify":true,
          "recentarrearsid":5,"transactions":[{"transaction":9,"amount":1.5}],"usagemth":[]})");
  // Decoding can fail and give nothing, so this is asserted before the reply is dereferenced.
  ASSERT_TRUE(r);
  Value v = view::toValue(*r);
  ASSERT_EQ(v.kind(), Kind::Record);
  EXPECT_EQ(v.typeName(), "APIResponse");
  // One field per member: the description's completeness is checked when it compiles.
  ASSERT_EQ(v.fields().size(), boost::pfr::tuple_size_v<backend::APIResponse>);
  // With the count already equal to the number of members, the first and last names show that the
  // order runs from end to end.
  EXPECT_EQ(v.fields().front().name, "Status");
  EXPECT_EQ(v.fields().back().name, "Readings");

  struct Expect {
    const char* name;
    const char* key;
    Kind kind;
    int bits;
  } rows[] = {
      {"Error", "error", Kind::Int, 16},
      {"NotifyDays", "notifydays", Kind::Int, 8},
      {"Wallet", "wallet", Kind::Float, 32},
      {"UnitWallet", "unitwallet", Kind::Float, 64},
      {"EmailNotify", "emailnotify", Kind::Bool, 0},
      {"RecentArrearsID", "recentarrearsid", Kind::Int, 64},
      {"LocID", "locid", Kind::String, 0},
      {"PurchasedKWHthisMonth", "purchasedkwhthismonth", Kind::Float, 64},
      {"RecentinvoiceBalance", "recentinvoicebalance", Kind::Float, 32},
  };
  for (const auto& e : rows) {
    const auto& f = fieldOf(v, e.name);
    EXPECT_EQ(f.jsonKey, e.key) << e.name;
    EXPECT_EQ(f.value.kind(), e.kind) << e.name;
    // Width is compared only for numbers; the 0 in the string and bool rows is not looked at.
    if (e.kind == Kind::Int || e.kind == Kind::Float) {
      EXPECT_EQ(f.value.bits(), e.bits) << e.name;
    }
  }
  EXPECT_EQ(fieldOf(v, "Error").value.asInt(), 2);
  // Narrowed back to float before comparing, because 0.44f and the double 0.44 are different
  // numbers.
  EXPECT_EQ(static_cast<float>(fieldOf(v, "Wallet").value.asFloat()), 0.44f);

  // Absent sequences are nil lists; a present empty one is not nil.
  const Value& tx = fieldOf(v, "Transactions").value;
  EXPECT_EQ(tx.typeName(), "[]Transaction");
  EXPECT_FALSE(tx.isNilCollection());
  // Asserted first because the lines below read element 0.
  ASSERT_EQ(tx.items().size(), 1u);
  EXPECT_EQ(tx.items()[0].typeName(), "Transaction");
  EXPECT_EQ(fieldOf(tx.items()[0], "Amount").value.bits(), 32);
  EXPECT_EQ(fieldOf(tx.items()[0], "Transaction").value.asInt(), 9);
  // The reply sent "usagemth" as [] and left out "usageday", so one is empty and the other nil.
  // Both still know their list type.
  EXPECT_FALSE(fieldOf(v, "UsageMTH").value.isNilCollection());
  EXPECT_EQ(fieldOf(v, "UsageMTH").value.typeName(), "[]UsageMTH");
  EXPECT_TRUE(fieldOf(v, "UsageDay").value.isNilCollection());
  EXPECT_EQ(fieldOf(v, "UsageDay").value.typeName(), "[]UsageDay");
  EXPECT_TRUE(fieldOf(v, "Readings").value.isNilCollection());
}

TEST(RecordsTest, ElementRecordsHaveTheirFieldsInOrder) {
  // Joins each name with its JSON key, so one string checks names, keys and order together. Every
  // pair ends in a space, hence the space at the end of the expected texts.
  auto names = [](const Value& v) {
    std::string s;
    for (const auto& f : v.fields()) s += f.name + ":" + f.jsonKey + " ";
    return s;
  };
  EXPECT_EQ(names(view::toValue(backend::Transaction{})),
            "Transaction:transaction Timestamp:timestamp Created:created Login:login "
            "SerialNumber:serialnumber "
            "STSToken:ststoken Units:units Unit:unit Type:type Arrears:arrears Services:services "
            "Amount:amount "
            "Due:due GovNum:govnum VendorNumber:vendornumber ");
  EXPECT_EQ(names(view::toValue(backend::UsageDay{})),
            "Timestamp:timestamp Timestamp2:timestamp2 Created:created UsageDiff:usagediff ");
  EXPECT_EQ(names(view::toValue(backend::UsageMTH{})),
            "Timestamp:timestamp Created:created UsageDiff:usagediff ");
  EXPECT_EQ(names(view::toValue(backend::Reading{})),
            "BillingTimeStamp:billingtimestamp Multiplier:multiplier Reading:reading Usage:usage ");
  EXPECT_EQ(view::toValue(backend::Reading{}).typeName(), "Reading");
  // The element type's name must be known even when there is no element to take it from.
  EXPECT_EQ(view::toValue(std::optional<std::vector<backend::Reading>>{}).typeName(),
            "[]Reading");
}

}  // namespace

namespace {

// Log lines print replies with Go's %+v and %#v.
TEST(RecordsTest, PrintsLikeGoRecords) {
  backend::Reading r{"2024-01-01 00:00:00", 1, 100.5, 0.44};
  std::vector<Value> args = {view::toValue(r)};
  EXPECT_EQ(tmpl::sprintf("%+v", args),
            "{BillingTimeStamp:2024-01-01 00:00:00 Multiplier:1 Reading:100.5 Usage:0.44}");
  EXPECT_EQ(
      tmpl::sprintf("%#v", args),
      "Reading{BillingTimeStamp:\"2024-01-01 00:00:00\", Multiplier:1, Reading:100.5, Usage:0.44}");

  // The first optional holds nothing; std::in_place makes the second hold an empty vector.
  std::vector<Value> lists = {
      view::toValue(std::optional<std::vector<backend::UsageDay>>{}),
      view::toValue(std::optional<std::vector<backend::UsageDay>>{std::in_place})};
  // %#v shows the difference between nil and empty, while %+v prints the nil list simply as [].
  EXPECT_EQ(tmpl::sprintf("%#v %#v %+v", std::vector<Value>{lists[0], lists[1], lists[0]}),
            "[]UsageDay(nil) []UsageDay{} []");

  backend::APIResponse reply;
  reply.Status = "ok";
  reply.Wallet = 0.44f;
  std::vector<Value> whole = {view::toValue(reply)};
  std::string line = tmpl::sprintf("%+v", whole);
  EXPECT_TRUE(line.starts_with("{Status:ok Error:0 Message: Motd:")) << line;
  // The leading space keeps this from matching inside "UnitWallet:".
  EXPECT_NE(line.find(" Wallet:0.44 "), std::string::npos) << line;
  EXPECT_TRUE(
      line.ends_with(" Transactions:[] PurchasedKWH:0 UsageMTH:[] UsageDay:[] Readings:[]}"))
      << line;
}

}  // namespace
