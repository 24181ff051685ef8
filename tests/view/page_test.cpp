// View records as template values: every field in declaration order, with the kind
// and size templates and printers see.
#include "view/page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tmpl/printf.hpp"

namespace {

using tmpl::Kind;

// Keeps the record's own field order, which is what the comparison with the leading names depends
// on.
std::vector<std::string> names(const tmpl::Value& record) {
  std::vector<std::string> out;
  for (const auto& f : record.fields()) out.push_back(f.name);
  return out;
}

TEST(PageValue, ItemsFieldsInOrderWithTheirKinds) {
  // Left at its defaults, so the kinds checked below are those of fields no page has filled.
  view::Items items;
  tmpl::Value v = view::toValue(items);
  EXPECT_EQ(v.typeName(), "Items");
  // The fields themes rely on come first, in this order; new ones go after them.
  const std::vector<std::string> leading{"QuickPay",       "PlenxCards",
                                                "Portal",         "KWHCredit",
                                                "ESTDays",        "CurrencyWallet",
                                                "UnitWallet",     "ArrearsOwed",
                                                "Name",           "LocAddress1",
                                                "LocAddress2",    "Account",
                                                "SerialNumber",   "Com",
                                                "Usage",          "Transactions",
                                                "Readings",       "Phone1",
                                                "Phone2",         "SMS1",
                                                "SMS2",           "Email1",
                                                "Email2",         "InvTo",
                                                "NotifyDays",     "EmailNotify",
                                                "SMSNotify",      "PhoneNotify",
                                                "SuccessMessage", "ErrorMessage",
                                                "Chart",          "InfoMessage",
                                                "PreMoney",       "PostMoney",
                                                "Contract",       "LocName",
                                                // The added views, after every field
                                                // themes already rely on.
                                                "MonthlyUsage",   "MonthlyChart",
                                                "LowCredit",      "Receipt",
                                                "Form",           "Voucher",
                                                "Status"};
  auto all = names(v);
  // Must hold before the next line, which steps leading.size() places into all and would run past
  // its end if there were fewer fields.
  ASSERT_GE(all.size(), leading.size());
  // Only the first names are compared. A field added after "Status" passes, while one inserted,
  // renamed or moved before it fails.
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + std::ssize(leading)), leading);
  struct Want {
    const char* field;
    Kind kind;
    int bits;
  };
  // The width is part of the check because formatting depends on it, as with the 32-bit
  // CurrencyWallet; kinds without a width report 0. An unset map or list keeps its kind, whereas
  // an unset chart, receipt or voucher is a plain nil.
  const Want kinds[] = {
      {"QuickPay", Kind::Bool, 0},         {"Portal", Kind::Map, 0},
      {"KWHCredit", Kind::Float, 64},      {"ESTDays", Kind::Int, 16},
      {"CurrencyWallet", Kind::Float, 32}, {"UnitWallet", Kind::Float, 64},
      {"ArrearsOwed", Kind::Float, 64},    {"Usage", Kind::List, 0},
      {"Transactions", Kind::List, 0},     {"Readings", Kind::List, 0},
      {"NotifyDays", Kind::Int, 8},        {"Chart", Kind::Nil, 0},
      {"MonthlyUsage", Kind::List, 0},     {"MonthlyChart", Kind::Nil, 0},
      {"LowCredit", Kind::Bool, 0},        {"Receipt", Kind::Nil, 0},
      {"Form", Kind::Map, 0},              {"Voucher", Kind::Nil, 0},
      {"Status", Kind::Int, 64},
  };
  for (const auto& k : kinds) {
    // The lookup gives a null pointer for an unknown name, so the assertion has to come before the
    // value is read.
    const tmpl::Field* f = v.field(k.field);
    ASSERT_NE(f, nullptr) << k.field;
    EXPECT_EQ(f->value.kind(), k.kind) << k.field;
    EXPECT_EQ(f->value.bits(), k.bits) << k.field;
  }
  // Fields a page did not fill are absent (nil), not empty.
  EXPECT_TRUE(v.field("Portal")->value.isNilCollection());
  // The kind alone, checked above, does not tell a nil list from an empty one, so it is asked for
  // separately.
  EXPECT_TRUE(v.field("Usage")->value.isNilCollection());
  EXPECT_TRUE(v.field("Transactions")->value.isNilCollection());
  EXPECT_TRUE(v.field("MonthlyUsage")->value.isNilCollection());
}

TEST(PageValue, PrintsAsGoPrintsThePageRecord) {
  // Only a few members are set; the rest show how unfilled fields print.
  view::Page page;
  page.LoggedIn = true;
  page.Message = "m";
  page.PageItems.Usage = std::vector<view::DailyUsage>{{"2019-03-07", 1500}};
  page.PageItems.Portal = std::map<std::string, std::string>{{"north", "North"}};
  // As a 32-bit float this prints as 0.44; widened to 64 bits without its width it would show many
  // more digits.
  page.PageItems.CurrencyWallet = 0.44f;
  tmpl::Value args[] = {view::toValue(page)};
  // With %+v each field is printed with its name. Nil lists come out as [], the nil map as map[]
  // and unset optional records as <nil>. The whole text is compared, so any field added to the
  // items must be added to the expected text as well.
  std::string got = tmpl::sprintf("%+v", args);
  EXPECT_EQ(got,
            "{LoggedIn:true Message:m PageItems:{QuickPay:false PlenxCards:false "
            "Portal:map[north:North] KWHCredit:0 ESTDays:0 CurrencyWallet:0.44 UnitWallet:0 "
            "ArrearsOwed:0 Name: LocAddress1: LocAddress2: Account: SerialNumber: Com: "
            "Usage:[{Timestamp:2019-03-07 UsageDiff:1500}] Transactions:[] Readings:[] Phone1: "
            "Phone2: SMS1: SMS2: Email1: Email2: InvTo: NotifyDays:0 EmailNotify:false "
            "SMSNotify:false PhoneNotify:false SuccessMessage: ErrorMessage: Chart:<nil> "
            "InfoMessage: PreMoney: PostMoney: Contract: LocName: MonthlyUsage:[] MonthlyChart:<nil> "
            "LowCredit:false Receipt:<nil> Form:map[] Voucher:<nil> Status:0 Forecast:<nil> "
            "Insights:[] RecentTokens:[]}}");
  // %#v adds the type names and quotes the strings. Only parts of this text are checked, so new
  // fields do not disturb it.
  std::string typed = tmpl::sprintf("%#v", std::span(args).subspan(0, 1));
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(typed.rfind("Page{LoggedIn:true, Message:\"m\", PageItems:Items{", 0), 0u) << typed;
  // The list carries its element type's name, and each element repeats it.
  EXPECT_NE(typed.find("Usage:[]DailyUsage{DailyUsage{Timestamp:\"2019-03-07\", UsageDiff:1500}}"),
            std::string::npos)
      << typed;
  // Here a nil list is told apart from an empty one, which %+v prints the same way.
  EXPECT_NE(typed.find("Transactions:[]Transaction(nil)"), std::string::npos) << typed;
  // An unset chart has no record type of its own to print and appears as a nil interface.
  EXPECT_NE(typed.find("Chart:interface {}(nil)"), std::string::npos) << typed;
}

}  // namespace
