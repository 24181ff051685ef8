#include "render-page/page_data.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <type_traits>

#include "view/chart.hpp"
#include "render-page/json_reader.hpp"

namespace renderpage {

using namespace view;
namespace {

using Result = std::expected<void, std::string>;

std::string mismatch(const JsonNode& n, std::string_view where, std::string_view goType) {
  std::string what(jsonTypeName(n.type));
  if (n.type == JsonNode::Type::Number) what += " " + n.text;
  return "cannot unmarshal " + what + " into Go struct field " + std::string(where) + " of type " +
         std::string(goType);
}

template <class T>
constexpr std::string_view goTypeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  if constexpr (std::is_same_v<T, std::string>) return "string";
  if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
  if constexpr (std::is_same_v<T, float>) return "float32";
  if constexpr (std::is_same_v<T, double>) return "float64";
  return "value";
}

// A number literal read at the precision of its target; overflow is an error, as in
// Go's strconv (underflow to zero is not).
template <class F>
bool parseFloat(const std::string& text, F& out) {
  errno = 0;
  char* end = nullptr;
  F v;
  if constexpr (std::is_same_v<F, float>)
    v = std::strtof(text.c_str(), &end);
  else
    v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

template <class T>
Result decode(const JsonNode& n, T& out, std::string_view where);

template <class T>
struct FieldSpec {
  std::string_view name;
  std::string_view key;  // the backend's JSON key; empty: the name
  std::function<Result(const JsonNode&, T&, std::string_view where)> set;
};

template <class T, class M>
FieldSpec<T> field(std::string_view name, std::string_view key, M T::*member) {
  return {name, key, [member](const JsonNode& n, T& obj, std::string_view where) {
            return decode(n, obj.*member, where);
          }};
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

template <class T>
Result decodeObject(const JsonNode& n, T& out, std::string_view typeName,
                    const std::vector<FieldSpec<T>>& fields) {
  if (n.type == JsonNode::Type::Null) return {};
  if (n.type != JsonNode::Type::Object)
    return std::unexpected("cannot unmarshal " + std::string(jsonTypeName(n.type)) +
                           " into Go value of type " + std::string(typeName));
  for (const auto& [key, value] : n.members) {
    const FieldSpec<T>* match = nullptr;
    for (const auto& f : fields) {
      std::string_view k = f.key.empty() ? f.name : f.key;
      if (k == key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      for (const auto& f : fields) {
        std::string_view k = f.key.empty() ? f.name : f.key;
        if (equalFold(k, key)) {
          match = &f;
          break;
        }
      }
    }
    if (match == nullptr) continue;  // unknown keys are ignored
    std::string where = std::string(typeName) + "." + std::string(match->name);
    if (auto r = match->set(value, out, where); !r) return r;
  }
  return {};
}

Result decode(const JsonNode& n, backend::Transaction& t, std::string_view) {
  using backend::Transaction;
  static const std::vector<FieldSpec<Transaction>> fields = {
      field("Transaction", "transaction", &Transaction::Transaction),
      field("Timestamp", "timestamp", &Transaction::Timestamp),
      field("Created", "created", &Transaction::Created),
      field("Login", "login", &Transaction::Login),
      field("SerialNumber", "serialnumber", &Transaction::SerialNumber),
      field("STSToken", "ststoken", &Transaction::STSToken),
      field("Units", "units", &Transaction::Units),
      field("Unit", "unit", &Transaction::Unit),
      field("Type", "type", &Transaction::Type),
      field("Arrears", "arrears", &Transaction::Arrears),
      field("Services", "services", &Transaction::Services),
      field("Amount", "amount", &Transaction::Amount),
      field("Due", "due", &Transaction::Due),
      field("GovNum", "govnum", &Transaction::GovNum),
      field("VendorNumber", "vendornumber", &Transaction::VendorNumber),
  };
  return decodeObject(n, t, "Transaction", fields);
}

Result decode(const JsonNode& n, backend::Reading& r, std::string_view) {
  using backend::Reading;
  static const std::vector<FieldSpec<Reading>> fields = {
      field("BillingTimeStamp", "billingtimestamp", &Reading::BillingTimeStamp),
      field("Multiplier", "multiplier", &Reading::Multiplier),
      field("Reading", "reading", &Reading::Reading),
      field("Usage", "usage", &Reading::Usage),
  };
  return decodeObject(n, r, "Reading", fields);
}

Result decode(const JsonNode& n, backend::UsageDay& u, std::string_view) {
  using backend::UsageDay;
  static const std::vector<FieldSpec<UsageDay>> fields = {
      field("Timestamp", "timestamp", &UsageDay::Timestamp),
      field("Timestamp2", "timestamp2", &UsageDay::Timestamp2),
      field("Created", "created", &UsageDay::Created),
      field("UsageDiff", "usagediff", &UsageDay::UsageDiff),
  };
  return decodeObject(n, u, "UsageDay", fields);
}

Result decode(const JsonNode& n, backend::UsageMTH& u, std::string_view) {
  using backend::UsageMTH;
  static const std::vector<FieldSpec<UsageMTH>> fields = {
      field("Timestamp", "timestamp", &UsageMTH::Timestamp),
      field("Created", "created", &UsageMTH::Created),
      field("UsageDiff", "usagediff", &UsageMTH::UsageDiff),
  };
  return decodeObject(n, u, "UsageMTH", fields);
}

Result decode(const JsonNode& n, Receipt& r, std::string_view) {
  static const std::vector<FieldSpec<Receipt>> fields = {
      field("Date", "", &Receipt::Date),
      field("Transaction", "", &Receipt::Transaction),
      field("Amount", "", &Receipt::Amount),
      field("Units", "", &Receipt::Units),
      field("Token", "", &Receipt::Token),
  };
  return decodeObject(n, r, "Receipt", fields);
}

Result decode(const JsonNode& n, DailyUsage& d, std::string_view) {
  static const std::vector<FieldSpec<DailyUsage>> fields = {
      field("Timestamp", "", &DailyUsage::Timestamp),
      field("UsageDiff", "", &DailyUsage::UsageDiff),
  };
  return decodeObject(n, d, "DailyUsage", fields);
}

Result decode(const JsonNode& n, Items& it, std::string_view) {
  static const std::vector<FieldSpec<Items>> fields = {
      field("QuickPay", "", &Items::QuickPay),
      field("PlenxCards", "", &Items::PlenxCards),
      field("Portal", "", &Items::Portal),
      field("KWHCredit", "", &Items::KWHCredit),
      field("ESTDays", "", &Items::ESTDays),
      field("CurrencyWallet", "", &Items::CurrencyWallet),
      field("UnitWallet", "", &Items::UnitWallet),
      field("ArrearsOwed", "", &Items::ArrearsOwed),
      field("Name", "", &Items::Name),
      field("LocAddress1", "", &Items::LocAddress1),
      field("LocAddress2", "", &Items::LocAddress2),
      field("Account", "", &Items::Account),
      field("SerialNumber", "", &Items::SerialNumber),
      field("Com", "", &Items::Com),
      field("Usage", "", &Items::Usage),
      field("Transactions", "", &Items::Transactions),
      field("Readings", "", &Items::Readings),
      field("Phone1", "", &Items::Phone1),
      field("Phone2", "", &Items::Phone2),
      field("SMS1", "", &Items::SMS1),
      field("SMS2", "", &Items::SMS2),
      field("Email1", "", &Items::Email1),
      field("Email2", "", &Items::Email2),
      field("InvTo", "", &Items::InvTo),
      field("NotifyDays", "", &Items::NotifyDays),
      field("EmailNotify", "", &Items::EmailNotify),
      field("SMSNotify", "", &Items::SMSNotify),
      field("PhoneNotify", "", &Items::PhoneNotify),
      field("SuccessMessage", "", &Items::SuccessMessage),
      field("ErrorMessage", "", &Items::ErrorMessage),
      // Chart is built from "usageday" on the overview, never read from the file.
      FieldSpec<Items>{"Chart", "",
                       [](const JsonNode&, Items&, std::string_view) { return Result{}; }},
      field("InfoMessage", "", &Items::InfoMessage),
      field("PreMoney", "", &Items::PreMoney),
      field("PostMoney", "", &Items::PostMoney),
      field("Contract", "", &Items::Contract),
      field("LocName", "", &Items::LocName),
      // The monthly view is built from "usagemth" on the overview, never read from the file.
      FieldSpec<Items>{"MonthlyUsage", "",
                       [](const JsonNode&, Items&, std::string_view) { return Result{}; }},
      FieldSpec<Items>{"MonthlyChart", "",
                       [](const JsonNode&, Items&, std::string_view) { return Result{}; }},
      field("LowCredit", "", &Items::LowCredit),
      FieldSpec<Items>{"Receipt", "",
                       [](const JsonNode& n, Items& it, std::string_view w) -> Result {
                         if (n.type == JsonNode::Type::Null) return {};
                         Receipt r;
                         if (auto res = decode(n, r, w); !res) return res;
                         it.Receipt = std::move(r);
                         return {};
                       }},
  };
  return decodeObject(n, it, "Items", fields);
}

template <class T>
Result decode(const JsonNode& n, T& out, std::string_view where) {
  if (n.type == JsonNode::Type::Null) return {};  // null leaves the field as it is
  if constexpr (std::is_same_v<T, bool>) {
    if (n.type != JsonNode::Type::Bool) return std::unexpected(mismatch(n, where, "bool"));
    out = n.boolean;
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (n.type != JsonNode::Type::String) return std::unexpected(mismatch(n, where, "string"));
    out = n.text;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (n.type != JsonNode::Type::Number)
      return std::unexpected(mismatch(n, where, goTypeName<T>()));
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (ec != std::errc() || p != n.text.data() + n.text.size() ||
        v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
      return std::unexpected(mismatch(n, where, goTypeName<T>()));
    out = static_cast<T>(v);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (n.type != JsonNode::Type::Number || !parseFloat(n.text, out))
      return std::unexpected(mismatch(n, where, goTypeName<T>()));
    return {};
  } else if constexpr (std::is_same_v<T, std::optional<std::map<std::string, std::string>>>) {
    if (n.type != JsonNode::Type::Object)
      return std::unexpected(mismatch(n, where, "map[string]string"));
    if (!out) out.emplace();
    for (const auto& [key, value] : n.members) {
      std::string s;
      if (auto r = decode(value, s, std::string(where) + "." + key); !r) return r;
      (*out)[key] = std::move(s);
    }
    return {};
  } else {
    // std::optional<std::vector<E>>: an array replaces the sequence.
    using E = typename T::value_type::value_type;
    if (n.type != JsonNode::Type::Array) return std::unexpected(mismatch(n, where, "[]element"));
    out.emplace();
    for (const auto& item : n.items) {
      E e{};
      if (auto r = decode(item, e, where); !r) return r;
      out->push_back(std::move(e));
    }
    return {};
  }
}

struct PageFile {
  Page page;
  std::optional<std::vector<backend::UsageDay>> usageday;
  std::optional<std::vector<backend::UsageMTH>> usagemth;
};

}  // namespace

std::expected<Page, std::string> readPageData(std::string_view json, std::string_view kind) {
  auto doc = parseJson(json);
  if (!doc) return std::unexpected(doc.error());
  PageFile file;
  const std::vector<FieldSpec<PageFile>> fields = {
      {"LoggedIn", "",
       [](const JsonNode& n, PageFile& f, std::string_view w) {
         return decode(n, f.page.LoggedIn, w);
       }},
      {"Message", "",
       [](const JsonNode& n, PageFile& f, std::string_view w) {
         return decode(n, f.page.Message, w);
       }},
      {"PageItems", "",
       [](const JsonNode& n, PageFile& f, std::string_view w) {
         return decode(n, f.page.PageItems, w);
       }},
      {"UsageDay", "usageday",
       [](const JsonNode& n, PageFile& f, std::string_view w) { return decode(n, f.usageday, w); }},
      {"UsageMTH", "usagemth",
       [](const JsonNode& n, PageFile& f, std::string_view w) { return decode(n, f.usagemth, w); }},
  };
  if (auto r = decodeObject(*doc, file, "Page", fields); !r) return std::unexpected(r.error());
  if (kind == "overview") {
    // As the overview handler does: the usage list first, then the chart from the same
    // records (which the chart reorders).
    std::vector<backend::UsageDay> days = file.usageday.value_or(std::vector<backend::UsageDay>{});
    if (file.usageday) {
      file.page.PageItems.Usage.emplace();
      for (const auto& d : days) file.page.PageItems.Usage->push_back({d.Timestamp2, d.UsageDiff});
    }
    file.page.PageItems.Chart = getUsageChart(days);
    file.page.PageItems.MonthlyUsage = monthlyUsage(file.usagemth);
    if (file.page.PageItems.MonthlyUsage)
      file.page.PageItems.MonthlyChart = getMonthlyUsageChart(*file.page.PageItems.MonthlyUsage);
  } else {
    file.page.PageItems.Chart.reset();
  }
  return file.page;
}

namespace {

std::expected<tmpl::Value, std::string> toPlainValue(const JsonNode& n) {
  using tmpl::Value;
  switch (n.type) {
    case JsonNode::Type::Null:
      return Value::nil();
    case JsonNode::Type::Bool:
      return Value::boolean(n.boolean);
    case JsonNode::Type::String:
      return Value::string(n.text);
    case JsonNode::Type::Number: {
      double d = 0;
      if (!parseFloat(n.text, d))
        return std::unexpected("cannot unmarshal number " + n.text +
                               " into Go value of type float64");
      return Value::float64(d);
    }
    case JsonNode::Type::Array: {
      std::vector<Value> items;
      items.reserve(n.items.size());
      for (const auto& item : n.items) {
        auto v = toPlainValue(item);
        if (!v) return v;
        items.push_back(std::move(*v));
      }
      return Value::list(std::move(items), "[]interface {}");
    }
    case JsonNode::Type::Object: {
      std::map<std::string, Value> entries;
      for (const auto& [key, item] : n.members) {
        auto v = toPlainValue(item);
        if (!v) return v;
        entries[key] = std::move(*v);  // a repeated key: the last one wins
      }
      return Value::map(std::move(entries), "map[string]interface {}");
    }
  }
  return Value::nil();
}

}  // namespace

std::expected<tmpl::Value, std::string> readGenericData(std::string_view json) {
  auto doc = parseJson(json);
  if (!doc) return std::unexpected(doc.error());
  return toPlainValue(*doc);
}

}  // namespace renderpage
