// The records every page template receives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/records.hpp"
#include "util/record.hpp"
#include "view/record_value.hpp"
#include "view/chart.hpp"
#include "view/forecast.hpp"

namespace view {

struct DailyUsage {
  std::string Timestamp;
  double UsageDiff = 0;
};

// What the purchase page shows after a successful card payment.
struct Receipt {
  std::string Date;
  std::int64_t Transaction = 0;
  std::string Amount;  // with its currency symbol, as the pages print money
  double Units = 0;    // kWh; 0 when the reply did not say
  std::string Token;   // the meter token's digits, ungrouped
  std::string Account;
  std::string Meter;
  std::string Balance;      // the new money balance, as the pages print money; empty: not sent
  double BalanceUnits = 0;  // the new energy balance, kWh
  std::string Type;         // the transaction's type code ("CC", "PC"), when known
};

struct Items {
  bool QuickPay = false;
  bool PlenxCards = false;
  std::optional<std::map<std::string, std::string>> Portal;  // absent: nil table
  double KWHCredit = 0;
  std::int16_t ESTDays = 0;
  float CurrencyWallet = 0;
  double UnitWallet = 0;
  double ArrearsOwed = 0;
  std::string Name;
  std::string LocAddress1;
  std::string LocAddress2;
  std::string Account;
  std::string SerialNumber;
  std::string Com;
  std::optional<std::vector<DailyUsage>> Usage;
  std::optional<std::vector<backend::Transaction>> Transactions;
  std::optional<std::vector<backend::Reading>> Readings;
  std::string Phone1;
  std::string Phone2;
  std::string SMS1;
  std::string SMS2;
  std::string Email1;
  std::string Email2;
  std::string InvTo;
  std::int8_t NotifyDays = 0;
  bool EmailNotify = false;
  bool SMSNotify = false;
  bool PhoneNotify = false;
  std::string SuccessMessage;
  std::string ErrorMessage;
  std::optional<UsageChart> Chart;  // absent on every page but the overview
  std::string InfoMessage;
  std::string PreMoney;
  std::string PostMoney;
  std::string Contract;
  std::string LocName;
  // Beyond the records every theme relies on: the overview's monthly view and its
  // low-credit warning, the purchase page's receipt.
  std::optional<std::vector<view::MonthlyUsage>> MonthlyUsage;  // oldest first
  std::optional<UsageChart> MonthlyChart;
  bool LowCredit = false;
  std::optional<view::Receipt> Receipt;
  // A form's fields as the customer typed them, kept across a redirect back to it (never
  // a password or card data); absent when nothing was kept.
  std::optional<std::map<std::string, std::string>> Form;
  // A voucher redemption's token and value, shown once by the page the visitor lands on.
  std::optional<view::Receipt> Voucher;
  std::int64_t Status = 0;  // the error page's answer status
  // The overview's forecast and usage insights, and the last tokens bought.
  std::optional<view::Forecast> Forecast;
  std::optional<std::vector<view::Insight>> Insights;
  std::optional<std::vector<backend::Transaction>> RecentTokens;
};

struct Page {
  bool LoggedIn = false;
  std::string Message;
  Items PageItems;
};

}  // namespace view

// The page records' descriptions: their template values (record_value.hpp) and the
// sample-data reader follow them. No wire keys: templates know them by name only.
#define M(m) PORTAL_MEMBER(view::DailyUsage, m)
template <>
struct util::Description<view::DailyUsage> {
  static constexpr std::string_view name = "DailyUsage";
  static constexpr bool wireKeys = false;
  static constexpr auto members = std::tuple{
      M(Timestamp),
      M(UsageDiff)};
};
#undef M

#define M(m) PORTAL_MEMBER(view::Receipt, m)
template <>
struct util::Description<view::Receipt> {
  static constexpr std::string_view name = "Receipt";
  static constexpr bool wireKeys = false;
  static constexpr auto members = std::tuple{
      M(Date),
      M(Transaction),
      M(Amount),
      M(Units),
      M(Token),
      M(Account),
      M(Meter),
      M(Balance),
      M(BalanceUnits),
      M(Type)};
};
#undef M

#define M(m) PORTAL_MEMBER(view::Items, m)
template <>
struct util::Description<view::Items> {
  static constexpr std::string_view name = "Items";
  static constexpr bool wireKeys = false;
  static constexpr auto members = std::tuple{
      M(QuickPay),
      M(PlenxCards),
      M(Portal),
      M(KWHCredit),
      M(ESTDays),
      M(CurrencyWallet),
      M(UnitWallet),
      M(ArrearsOwed),
      M(Name),
      M(LocAddress1),
      M(LocAddress2),
      M(Account),
      M(SerialNumber),
      M(Com),
      M(Usage),
      M(Transactions),
      M(Readings),
      M(Phone1),
      M(Phone2),
      M(SMS1),
      M(SMS2),
      M(Email1),
      M(Email2),
      M(InvTo),
      M(NotifyDays),
      M(EmailNotify),
      M(SMSNotify),
      M(PhoneNotify),
      M(SuccessMessage),
      M(ErrorMessage),
      M(Chart),
      M(InfoMessage),
      M(PreMoney),
      M(PostMoney),
      M(Contract),
      M(LocName),
      M(MonthlyUsage),
      M(MonthlyChart),
      M(LowCredit),
      M(Receipt),
      M(Form),
      M(Voucher),
      M(Status),
      M(Forecast),
      M(Insights),
      M(RecentTokens)};
};
#undef M

#define M(m) PORTAL_MEMBER(view::Page, m)
template <>
struct util::Description<view::Page> {
  static constexpr std::string_view name = "Page";
  static constexpr bool wireKeys = false;
  static constexpr auto members = std::tuple{
      M(LoggedIn),
      M(Message),
      M(PageItems)};
};
#undef M
