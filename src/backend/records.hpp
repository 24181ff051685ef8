// The backend's reply records. Field names and JSON keys (the lower-case names) are the
// backend's contract; a sequence that the reply did not carry stays absent (nullopt), as
// opposed to empty. Each record's description drives its decoding and its template value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/record.hpp"

namespace backend {

// The member Transaction shares the struct's name. C++ allows that only while the struct declares
// no constructor, so it has to stay an aggregate with default member initializers.
struct Transaction {
  std::int64_t Transaction = 0;
  std::string Timestamp;
  std::string Created;
  std::string Login;
  std::string SerialNumber;
  std::string STSToken;
  double Units = 0;
  std::string Unit;
  std::string Type;
  // Float and double are mixed within one record. The type chosen here decides which helper in
  // records.cpp applies, f32 or f64, so changing one means changing the other.
  float Arrears = 0;
  double Services = 0;
  float Amount = 0;
  std::string Due;
  std::string GovNum;
  std::string VendorNumber;
};

// Timestamp is a number and Timestamp2 a string, so the two cannot be swapped in the description
// or the conversion.
struct UsageDay {
  std::int64_t Timestamp = 0;
  std::string Timestamp2;
  std::string Created;
  double UsageDiff = 0;
};

// Kept as a type of its own, although it is UsageDay less one member, so that its description and
// its list type name can differ.
struct UsageMTH {
  std::int64_t Timestamp = 0;
  std::string Created;
  double UsageDiff = 0;
};

// As with Transaction, a member bears the struct's name, so no constructor may be declared here.
struct Reading {
  std::string BillingTimeStamp;
  std::int64_t Multiplier = 0;
  double Reading = 0;
  double Usage = 0;
};

// The whole reply, flat except for four optional sequences at the end. The scalar members have no
// absent state: they start as zero, false or an empty string, so a default cannot be told from a
// value of 0 that was sent. Only the sequences can say that something was missing.
struct APIResponse {
  std::string Status;
  std::int16_t Error = 0;
  std::string Message;
  std::string Motd;
  std::string MeterState;
  std::string MeterUnits;
  std::string Com;
  std::string Account;
  std::string LocID;
  std::string SerialNumber;
  // Holds -128 to 127. The type is a character type on common platforms, so streaming it directly
  // would print a character and not a number.
  std::int8_t NotifyDays = 0;
  std::string Login;
  std::string Name;
  // A float holds every whole number exactly only up to 16,777,216; arithmetic on these amounts is
  // better done after widening to double.
  float BalanceOwed = 0;
  std::string RealAccount;
  std::string Email;
  std::string Email1;
  std::string Email2;
  std::string Phone1;
  std::string Phone2;
  std::string SMS1;
  std::string SMS2;
  std::string Address1;
  std::string Contract;
  std::string NIC;
  bool EmailNotify = false;
  bool SMSNotify = false;
  bool PhoneNotify = false;
  std::string InvTo;
  std::string Portal;
  std::string AcctType;
  std::string LocCity;
  std::string LocAddress1;
  std::string LocAddress2;
  std::string LocName;
  std::int8_t Days = 0;
  double BalanceMNY = 0;
  double BalanceWH = 0;
  std::string MNYPlace;
  std::string MNYSymbol;
  std::string MNYText;
  float ADUMNY = 0;
  std::string Tariff;
  float BaseRate = 0;
  std::int16_t ESTREMDays = 0;
  float PeakUsage = 0;
  float ADUWH = 0;
  float Wallet = 0;
  float Lift5Bal = 0;
  std::int8_t Lift5Count = 0;
  bool Lift5Allowed = false;
  double PurchasedKWHthisMonth = 0;
  double UnitWallet = 0;
  double ArrearsBalance = 0;
  float RecentInvoiceAmount = 0;
  bool RecentInvoiceDue = false;
  std::string RecentInvoiceDate;
  bool RecentInvoice = false;
  std::int64_t RecentArrearsID = 0;
  float RecentinvoiceBalance = 0;
  float Balance = 0;
  std::string STSToken;
  float Amount = 0;
  std::string Type;
  std::string TransDate;
  std::int64_t Transaction = 0;
  // The element type needs its backend:: prefix. Inside this struct the plain name Transaction is
  // the integer member declared just above, and the three sequences below likewise share their
  // names with their element types.
  std::optional<std::vector<backend::Transaction>> Transactions;
  double PurchasedKWH = 0;
  std::optional<std::vector<backend::UsageMTH>> UsageMTH;
  std::optional<std::vector<backend::UsageDay>> UsageDay;
  std::optional<std::vector<backend::Reading>> Readings;
};

}  // namespace backend

// The records' descriptions: Go type names, and members whose wire keys are their
// lower-case names.
#define M(m) PORTAL_MEMBER(backend::Transaction, m)
// A specialization must be seen before anything uses the description of that type, which is why it
// sits in the same header as the struct. It is written outside namespace backend, so the macro
// names the type in full.
template <>
struct util::Description<backend::Transaction> {
  static constexpr std::string_view name = "Transaction";
  static constexpr bool wireKeys = true;
  // A tuple is used because the entries differ in type from member to member. The list is kept by
  // hand: a member left out of it is not part of the description, and the compiler does not
  // notice.
  static constexpr auto members = std::tuple{
      M(Transaction),
      M(Timestamp),
      M(Created),
      M(Login),
      M(SerialNumber),
      M(STSToken),
      M(Units),
      M(Unit),
      M(Type),
      M(Arrears),
      M(Services),
      M(Amount),
      M(Due),
      M(GovNum),
      M(VendorNumber)};
};
#undef M

// M is defined anew for each record with another type in its body. The #undef after each block is
// needed, since redefining a macro with a different body is an error.
#define M(m) PORTAL_MEMBER(backend::UsageDay, m)
template <>
struct util::Description<backend::UsageDay> {
  static constexpr std::string_view name = "UsageDay";
  static constexpr bool wireKeys = true;
  static constexpr auto members = std::tuple{
      M(Timestamp),
      M(Timestamp2),
      M(Created),
      M(UsageDiff)};
};
#undef M

#define M(m) PORTAL_MEMBER(backend::UsageMTH, m)
// Describes the element type; the APIResponse member of the same name is listed separately in that
// record's own description.
template <>
struct util::Description<backend::UsageMTH> {
  static constexpr std::string_view name = "UsageMTH";
  static constexpr bool wireKeys = true;
  static constexpr auto members = std::tuple{
      M(Timestamp),
      M(Created),
      M(UsageDiff)};
};
#undef M

#define M(m) PORTAL_MEMBER(backend::Reading, m)
// The entry M(Reading) refers to the number inside the record and not to the record type.
template <>
struct util::Description<backend::Reading> {
  static constexpr std::string_view name = "Reading";
  static constexpr bool wireKeys = true;
  static constexpr auto members = std::tuple{
      M(BillingTimeStamp),
      M(Multiplier),
      M(Reading),
      M(Usage)};
};
#undef M

#define M(m) PORTAL_MEMBER(backend::APIResponse, m)
// The sequence members are listed like the scalars; their element types have their own
// descriptions above.
template <>
struct util::Description<backend::APIResponse> {
  static constexpr std::string_view name = "APIResponse";
  static constexpr bool wireKeys = true;
  static constexpr auto members = std::tuple{
      M(Status),
      M(Error),
      M(Message),
      M(Motd),
      M(MeterState),
      M(MeterUnits),
      M(Com),
      M(Account),
      M(LocID),
      M(SerialNumber),
      M(NotifyDays),
      M(Login),
      M(Name),
      M(BalanceOwed),
      M(RealAccount),
      M(Email),
      M(Email1),
      M(Email2),
      M(Phone1),
      M(Phone2),
      M(SMS1),
      M(SMS2),
      M(Address1),
      M(Contract),
      M(NIC),
      M(EmailNotify),
      M(SMSNotify),
      M(PhoneNotify),
      M(InvTo),
      M(Portal),
      M(AcctType),
      M(LocCity),
      M(LocAddress1),
      M(LocAddress2),
      M(LocName),
      M(Days),
      M(BalanceMNY),
      M(BalanceWH),
      M(MNYPlace),
      M(MNYSymbol),
      M(MNYText),
      M(ADUMNY),
      M(Tariff),
      M(BaseRate),
      M(ESTREMDays),
      M(PeakUsage),
      M(ADUWH),
      M(Wallet),
      M(Lift5Bal),
      M(Lift5Count),
      M(Lift5Allowed),
      M(PurchasedKWHthisMonth),
      M(UnitWallet),
      M(ArrearsBalance),
      M(RecentInvoiceAmount),
      M(RecentInvoiceDue),
      M(RecentInvoiceDate),
      M(RecentInvoice),
      M(RecentArrearsID),
      M(RecentinvoiceBalance),
      M(Balance),
      M(STSToken),
      M(Amount),
      M(Type),
      M(TransDate),
      M(Transaction),
      M(Transactions),
      M(PurchasedKWH),
      M(UsageMTH),
      M(UsageDay),
      M(Readings)};
};
#undef M
