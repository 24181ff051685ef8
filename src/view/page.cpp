/*
 * Turns the page records into the template engine's values, building the tree from the inside out.
 * The conversion of Page calls that of Items, which converts its scalars in place and hands
 * sequences, charts and the receipt to further toValue overloads. Field names are spelled out as
 * strings here, so a template sees a member under the name given in this file, and renaming the
 * C++ member alone does not change it. Absent optionals become nil values instead of being left
 * out, so a record has the same fields on every page.
 */
#include "view/page.hpp"

#include <utility>

namespace view {
namespace {

using tmpl::Field;
using tmpl::Value;

Value str(const std::string& s) {
  return Value::string(s);
}

// A sequence of records: nil when the page did not fill it.
template <class T>
Value listOf(const std::optional<std::vector<T>>& items, std::string typeName) {
  // Absent and empty stay distinct: marshal writes an absent sequence as null, while a present one
  // with no items becomes an empty list. The type name goes along in both cases, so even a nil
  // list keeps its element type.
  if (!items) return Value::nilList(std::move(typeName));
  std::vector<Value> values;
  values.reserve(items->size());
  // The overload is chosen by the item's type when the template is instantiated, through
  // argument-dependent lookup. That is how the conversions defined further down are found, and why
  // they must stay in the item type's own namespace, outside the anonymous one.
  for (const auto& item : *items) values.push_back(toValue(item));
  return Value::list(std::move(values), std::move(typeName));
}

// An absent table becomes a nil map, a present one a map of string values. The source is itself a
// std::map, so its names are unique and emplace drops no entry.
Value portalTable(const std::optional<std::map<std::string, std::string>>& portal) {
  if (!portal) return Value::nilMap("map[string]string");
  std::map<std::string, Value> entries;
  for (const auto& [name, display] : *portal) entries.emplace(name, str(display));
  return Value::map(std::move(entries), "map[string]string");
}

}  // namespace

// A plain function is preferred over the generic toValue template of record_value.hpp when both
// fit equally well, so inside this file a DailyUsage is converted by this list of fields.
Value toValue(const DailyUsage& d) {
  return Value::record("DailyUsage", {
                                         Field{"Timestamp", "", str(d.Timestamp)},
                                         Field{"UsageDiff", "", Value::float64(d.UsageDiff)},
                                     });
}

Value toValue(const MonthlyUsage& m) {
  return Value::record("MonthlyUsage", {
                                           Field{"Month", "", str(m.Month)},
                                           Field{"Label", "", str(m.Label)},
                                           Field{"UsageDiff", "", Value::float64(m.UsageDiff)},
                                       });
}

// Amount is passed on as finished text with its currency symbol, while Units stays a number that a
// template can still format or compare. The width 64 matches the int64 Transaction.
Value toValue(const Receipt& r) {
  return Value::record("Receipt", {
                                      Field{"Date", "", str(r.Date)},
                                      Field{"Transaction", "", Value::integer(r.Transaction, 64)},
                                      Field{"Amount", "", str(r.Amount)},
                                      Field{"Units", "", Value::float64(r.Units)},
                                      Field{"Token", "", str(r.Token)},
                                  });
}

// The number conversions follow the members' own types and must change with them: 16 bits for
// ESTDays, 8 for NotifyDays, and float32 for CurrencyWallet alone. The last one matters when the
// value is printed: a float holding 12.4 is written as 12.4 at its own precision, but widened to
// double it would come out as 12.399999618530273. The optional charts and the receipt are tested
// before they are dereferenced, with nil standing in for an absent one.
Value toValue(const Items& it) {
  return Value::record("Items",
                       {
                           Field{"QuickPay", "", Value::boolean(it.QuickPay)},
                           Field{"PlenxCards", "", Value::boolean(it.PlenxCards)},
                           Field{"Portal", "", portalTable(it.Portal)},
                           Field{"KWHCredit", "", Value::float64(it.KWHCredit)},
                           Field{"ESTDays", "", Value::integer(it.ESTDays, 16)},
                           Field{"CurrencyWallet", "", Value::float32(it.CurrencyWallet)},
                           Field{"UnitWallet", "", Value::float64(it.UnitWallet)},
                           Field{"ArrearsOwed", "", Value::float64(it.ArrearsOwed)},
                           Field{"Name", "", str(it.Name)},
                           Field{"LocAddress1", "", str(it.LocAddress1)},
                           Field{"LocAddress2", "", str(it.LocAddress2)},
                           Field{"Account", "", str(it.Account)},
                           Field{"SerialNumber", "", str(it.SerialNumber)},
                           Field{"Com", "", str(it.Com)},
                           Field{"Usage", "", listOf(it.Usage, "[]DailyUsage")},
                           Field{"Transactions", "", backend::toValue(it.Transactions)},
                           Field{"Readings", "", backend::toValue(it.Readings)},
                           Field{"Phone1", "", str(it.Phone1)},
                           Field{"Phone2", "", str(it.Phone2)},
                           Field{"SMS1", "", str(it.SMS1)},
                           Field{"SMS2", "", str(it.SMS2)},
                           Field{"Email1", "", str(it.Email1)},
                           Field{"Email2", "", str(it.Email2)},
                           Field{"InvTo", "", str(it.InvTo)},
                           Field{"NotifyDays", "", Value::integer(it.NotifyDays, 8)},
                           Field{"EmailNotify", "", Value::boolean(it.EmailNotify)},
                           Field{"SMSNotify", "", Value::boolean(it.SMSNotify)},
                           Field{"PhoneNotify", "", Value::boolean(it.PhoneNotify)},
                           Field{"SuccessMessage", "", str(it.SuccessMessage)},
                           Field{"ErrorMessage", "", str(it.ErrorMessage)},
                           // An interface field: nil unless the overview stored its chart.
                           Field{"Chart", "", it.Chart ? toValue(*it.Chart) : Value::nil()},
                           Field{"InfoMessage", "", str(it.InfoMessage)},
                           Field{"PreMoney", "", str(it.PreMoney)},
                           Field{"PostMoney", "", str(it.PostMoney)},
                           Field{"Contract", "", str(it.Contract)},
                           Field{"LocName", "", str(it.LocName)},
                           Field{"MonthlyUsage", "", listOf(it.MonthlyUsage, "[]MonthlyUsage")},
                           Field{"MonthlyChart", "",
                                 it.MonthlyChart ? toValue(*it.MonthlyChart) : Value::nil()},
                           Field{"LowCredit", "", Value::boolean(it.LowCredit)},
                           Field{"Receipt", "", it.Receipt ? toValue(*it.Receipt) : Value::nil()},
                       });
}

// The root of the tree. PageItems is a plain member, not an optional, so it is converted for every
// page, even one that filled in none of its items.
Value toValue(const Page& page) {
  return Value::record("Page", {
                                   Field{"LoggedIn", "", Value::boolean(page.LoggedIn)},
                                   Field{"Message", "", str(page.Message)},
                                   Field{"PageItems", "", toValue(page.PageItems)},
                               });
}

}  // namespace view
