/*
 * Turns the backend's decoded records into the tmpl::Value trees that templates read. Each toValue
 * overload for a record lists its fields by hand as a name, a lower-case key and a value wrapped
 * by a small helper that keeps the member's numeric width. Sequences go through listValue, which
 * calls toValue again for each item, so a conversion that starts at APIResponse descends into its
 * transactions, usage and readings. Nothing is shared between calls, and the source record is only
 * read.
 */
#include "backend/records.hpp"

#include <string>
#include <utility>
#include <vector>

namespace backend {
namespace {

using tmpl::Field;
using tmpl::Value;

Value str(const std::string& s) {
  return Value::string(s);
}
// The width passed along is that of the parameter, so these helpers must match the member's
// declared type. A wider argument would be narrowed without an error on the way in: 300 passed
// here would arrive as 44.
Value i8(std::int8_t v) {
  return Value::integer(v, 8);
}
// The same rule holds at 16 bits: 40000 would arrive as -25536.
Value i16(std::int16_t v) {
  return Value::integer(v, 16);
}
Value i64(std::int64_t v) {
  return Value::integer(v, 64);
}
// Keeps single precision apart from double. The float 0.1f held as a double is
// 0.10000000149011612, so members declared float go through here and not through f64.
Value f32(float v) {
  return Value::float32(v);
}
Value f64(double v) {
  return Value::float64(v);
}
Value boolean(bool v) {
  return Value::boolean(v);
}

// An absent sequence prints as nil ("[]" with %v, "nil" with %#v), unlike an empty one.
template <class T>
Value listValue(const std::optional<std::vector<T>>& items, std::string typeName) {
  // The type name goes along even when there is no sequence, so a nil list still carries its
  // element type.
  if (!items) return Value::nilList(std::move(typeName));
  std::vector<Value> values;
  values.reserve(items->size());
  // This call depends on T, so the overloads defined further down are found through the argument's
  // namespace when the template is instantiated. That works because the record types live in
  // backend, the same namespace as their toValue. An element type from elsewhere, such as
  // std::string, would not find an overload this way.
  for (const auto& item : *items) values.push_back(toValue(item));
  return Value::list(std::move(values), std::move(typeName));
}

}  // namespace

// The first string of each Field repeats the member's spelling and the second is its lower-case
// form. Both are plain literals that the compiler does not check against the struct, so renaming a
// member means changing them by hand. The helper follows the member's type: Units and Services are
// double and use f64, Arrears and Amount are float and use f32.
Value toValue(const Transaction& t) {
  return Value::record("Transaction",
                       {
                           Field{"Transaction", "transaction", i64(t.Transaction)},
                           Field{"Timestamp", "timestamp", str(t.Timestamp)},
                           Field{"Created", "created", str(t.Created)},
                           Field{"Login", "login", str(t.Login)},
                           Field{"SerialNumber", "serialnumber", str(t.SerialNumber)},
                           Field{"STSToken", "ststoken", str(t.STSToken)},
                           Field{"Units", "units", f64(t.Units)},
                           Field{"Unit", "unit", str(t.Unit)},
                           Field{"Type", "type", str(t.Type)},
                           Field{"Arrears", "arrears", f32(t.Arrears)},
                           Field{"Services", "services", f64(t.Services)},
                           Field{"Amount", "amount", f32(t.Amount)},
                           Field{"Due", "due", str(t.Due)},
                           Field{"GovNum", "govnum", str(t.GovNum)},
                           Field{"VendorNumber", "vendornumber", str(t.VendorNumber)},
                       });
}

// Timestamp is an integer here, whereas Transaction holds its Timestamp as text; the textual one
// in this record is Timestamp2.
Value toValue(const UsageDay& u) {
  return Value::record("UsageDay", {
                                       Field{"Timestamp", "timestamp", i64(u.Timestamp)},
                                       Field{"Timestamp2", "timestamp2", str(u.Timestamp2)},
                                       Field{"Created", "created", str(u.Created)},
                                       Field{"UsageDiff", "usagediff", f64(u.UsageDiff)},
                                   });
}

// Like UsageDay but without Timestamp2. It has its own overload because listValue picks the
// conversion by element type.
Value toValue(const UsageMTH& u) {
  return Value::record("UsageMTH", {
                                       Field{"Timestamp", "timestamp", i64(u.Timestamp)},
                                       Field{"Created", "created", str(u.Created)},
                                       Field{"UsageDiff", "usagediff", f64(u.UsageDiff)},
                                   });
}

// The field Reading has the same name as its record, so a template reaches the number through the
// record, one level down.
Value toValue(const Reading& r) {
  return Value::record("Reading",
                       {
                           Field{"BillingTimeStamp", "billingtimestamp", str(r.BillingTimeStamp)},
                           Field{"Multiplier", "multiplier", i64(r.Multiplier)},
                           Field{"Reading", "reading", f64(r.Reading)},
                           Field{"Usage", "usage", f64(r.Usage)},
                       });
}

// The overloads for optional sequences fix the list's type name, written as Go writes a slice
// type. They must stay above the APIResponse overload, which calls them by ordinary lookup and
// needs them declared first.
Value toValue(const std::optional<std::vector<Transaction>>& ts) {
  return listValue(ts, "[]Transaction");
}
Value toValue(const std::optional<std::vector<Reading>>& rs) {
  return listValue(rs, "[]Reading");
}
Value toValue(const std::optional<std::vector<UsageDay>>& us) {
  return listValue(us, "[]UsageDay");
}

// Builds the root of the tree. The fields stand in the same order as the struct's members and
// their description in the header, which makes the three lists easy to compare. A member added to
// the struct shows up in this value only once a Field is added here as well. Spelling counts:
// RecentinvoiceBalance has a small "i" in its name, unlike its neighbours, though its key follows
// the usual lower-case pattern. UsageMTH calls listValue directly, since it has no
// optional-sequence overload above; the other three sequences use theirs.
Value toValue(const APIResponse& r) {
  return Value::record(
      "APIResponse",
      {
          Field{"Status", "status", str(r.Status)},
          Field{"Error", "error", i16(r.Error)},
          Field{"Message", "message", str(r.Message)},
          Field{"Motd", "motd", str(r.Motd)},
          Field{"MeterState", "meterstate", str(r.MeterState)},
          Field{"MeterUnits", "meterunits", str(r.MeterUnits)},
          Field{"Com", "com", str(r.Com)},
          Field{"Account", "account", str(r.Account)},
          Field{"LocID", "locid", str(r.LocID)},
          Field{"SerialNumber", "serialnumber", str(r.SerialNumber)},
          Field{"NotifyDays", "notifydays", i8(r.NotifyDays)},
          Field{"Login", "login", str(r.Login)},
          Field{"Name", "name", str(r.Name)},
          Field{"BalanceOwed", "balanceowed", f32(r.BalanceOwed)},
          Field{"RealAccount", "realaccount", str(r.RealAccount)},
          Field{"Email", "email", str(r.Email)},
          Field{"Email1", "email1", str(r.Email1)},
          Field{"Email2", "email2", str(r.Email2)},
          Field{"Phone1", "phone1", str(r.Phone1)},
          Field{"Phone2", "phone2", str(r.Phone2)},
          Field{"SMS1", "sms1", str(r.SMS1)},
          Field{"SMS2", "sms2", str(r.SMS2)},
          Field{"Address1", "address1", str(r.Address1)},
          Field{"Contract", "contract", str(r.Contract)},
          Field{"NIC", "nic", str(r.NIC)},
          Field{"EmailNotify", "emailnotify", boolean(r.EmailNotify)},
          Field{"SMSNotify", "smsnotify", boolean(r.SMSNotify)},
          Field{"PhoneNotify", "phonenotify", boolean(r.PhoneNotify)},
          Field{"InvTo", "invto", str(r.InvTo)},
          Field{"Portal", "portal", str(r.Portal)},
          Field{"AcctType", "accttype", str(r.AcctType)},
          Field{"LocCity", "loccity", str(r.LocCity)},
          Field{"LocAddress1", "locaddress1", str(r.LocAddress1)},
          Field{"LocAddress2", "locaddress2", str(r.LocAddress2)},
          Field{"LocName", "locname", str(r.LocName)},
          Field{"Days", "days", i8(r.Days)},
          Field{"BalanceMNY", "balancemny", f64(r.BalanceMNY)},
          Field{"BalanceWH", "balancewh", f64(r.BalanceWH)},
          Field{"MNYPlace", "mnyplace", str(r.MNYPlace)},
          Field{"MNYSymbol", "mnysymbol", str(r.MNYSymbol)},
          Field{"MNYText", "mnytext", str(r.MNYText)},
          Field{"ADUMNY", "adumny", f32(r.ADUMNY)},
          Field{"Tariff", "tariff", str(r.Tariff)},
          Field{"BaseRate", "baserate", f32(r.BaseRate)},
          Field{"ESTREMDays", "estremdays", i16(r.ESTREMDays)},
          Field{"PeakUsage", "peakusage", f32(r.PeakUsage)},
          Field{"ADUWH", "aduwh", f32(r.ADUWH)},
          Field{"Wallet", "wallet", f32(r.Wallet)},
          Field{"Lift5Bal", "lift5bal", f32(r.Lift5Bal)},
          Field{"Lift5Count", "lift5count", i8(r.Lift5Count)},
          Field{"Lift5Allowed", "lift5allowed", boolean(r.Lift5Allowed)},
          Field{"PurchasedKWHthisMonth", "purchasedkwhthismonth", f64(r.PurchasedKWHthisMonth)},
          Field{"UnitWallet", "unitwallet", f64(r.UnitWallet)},
          Field{"ArrearsBalance", "arrearsbalance", f64(r.ArrearsBalance)},
          Field{"RecentInvoiceAmount", "recentinvoiceamount", f32(r.RecentInvoiceAmount)},
          Field{"RecentInvoiceDue", "recentinvoicedue", boolean(r.RecentInvoiceDue)},
          Field{"RecentInvoiceDate", "recentinvoicedate", str(r.RecentInvoiceDate)},
          Field{"RecentInvoice", "recentinvoice", boolean(r.RecentInvoice)},
          Field{"RecentArrearsID", "recentarrearsid", i64(r.RecentArrearsID)},
          Field{"RecentinvoiceBalance", "recentinvoicebalance", f32(r.RecentinvoiceBalance)},
          Field{"Balance", "balance", f32(r.Balance)},
          Field{"STSToken", "ststoken", str(r.STSToken)},
          Field{"Amount", "amount", f32(r.Amount)},
          Field{"Type", "type", str(r.Type)},
          Field{"TransDate", "transdate", str(r.TransDate)},
          Field{"Transaction", "transaction", i64(r.Transaction)},
          Field{"Transactions", "transactions", toValue(r.Transactions)},
          Field{"PurchasedKWH", "purchasedkwh", f64(r.PurchasedKWH)},
          Field{"UsageMTH", "usagemth", listValue(r.UsageMTH, "[]UsageMTH")},
          Field{"UsageDay", "usageday", toValue(r.UsageDay)},
          Field{"Readings", "readings", toValue(r.Readings)},
      });
}

}  // namespace backend
