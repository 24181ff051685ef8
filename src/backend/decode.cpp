#include "backend/decode.hpp"

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace backend {
namespace {

namespace json = boost::json;

template <class T>
using ListOf = std::optional<std::vector<T>>;

// Where a member's value goes: a pointer to the field, whose type picks the conversion.
template <class R>
using FieldRef = std::variant<std::string R::*, bool R::*, std::int8_t R::*, std::int16_t R::*,
                              std::int64_t R::*, float R::*, double R::*, ListOf<Transaction> R::*,
                              ListOf<UsageMTH> R::*, ListOf<UsageDay> R::*, ListOf<Reading> R::*>;

template <class R>
struct Member {
  std::string_view key;
  FieldRef<R> field;
};

template <class R>
struct Table;  // Table<R>::name and Table<R>::members, one per record

template <>
struct Table<Transaction> {
  static constexpr std::string_view name = "Transaction";
  static inline const Member<Transaction> members[] = {
      {"transaction", &Transaction::Transaction},
      {"timestamp", &Transaction::Timestamp},
      {"created", &Transaction::Created},
      {"login", &Transaction::Login},
      {"serialnumber", &Transaction::SerialNumber},
      {"ststoken", &Transaction::STSToken},
      {"units", &Transaction::Units},
      {"unit", &Transaction::Unit},
      {"type", &Transaction::Type},
      {"arrears", &Transaction::Arrears},
      {"services", &Transaction::Services},
      {"amount", &Transaction::Amount},
      {"due", &Transaction::Due},
      {"govnum", &Transaction::GovNum},
      {"vendornumber", &Transaction::VendorNumber},
  };
};

template <>
struct Table<UsageDay> {
  static constexpr std::string_view name = "UsageDay";
  static inline const Member<UsageDay> members[] = {
      {"timestamp", &UsageDay::Timestamp},
      {"timestamp2", &UsageDay::Timestamp2},
      {"created", &UsageDay::Created},
      {"usagediff", &UsageDay::UsageDiff},
  };
};

template <>
struct Table<UsageMTH> {
  static constexpr std::string_view name = "UsageMTH";
  static inline const Member<UsageMTH> members[] = {
      {"timestamp", &UsageMTH::Timestamp},
      {"created", &UsageMTH::Created},
      {"usagediff", &UsageMTH::UsageDiff},
  };
};

template <>
struct Table<Reading> {
  static constexpr std::string_view name = "Reading";
  static inline const Member<Reading> members[] = {
      {"billingtimestamp", &Reading::BillingTimeStamp},
      {"multiplier", &Reading::Multiplier},
      {"reading", &Reading::Reading},
      {"usage", &Reading::Usage},
  };
};

template <>
struct Table<APIResponse> {
  static constexpr std::string_view name = "APIResponse";
  using R = APIResponse;
  static inline const Member<R> members[] = {
      {"status", &R::Status},
      {"error", &R::Error},
      {"message", &R::Message},
      {"motd", &R::Motd},
      {"meterstate", &R::MeterState},
      {"meterunits", &R::MeterUnits},
      {"com", &R::Com},
      {"account", &R::Account},
      {"locid", &R::LocID},
      {"serialnumber", &R::SerialNumber},
      {"notifydays", &R::NotifyDays},
      {"login", &R::Login},
      {"name", &R::Name},
      {"balanceowed", &R::BalanceOwed},
      {"realaccount", &R::RealAccount},
      {"email", &R::Email},
      {"email1", &R::Email1},
      {"email2", &R::Email2},
      {"phone1", &R::Phone1},
      {"phone2", &R::Phone2},
      {"sms1", &R::SMS1},
      {"sms2", &R::SMS2},
      {"address1", &R::Address1},
      {"contract", &R::Contract},
      {"nic", &R::NIC},
      {"emailnotify", &R::EmailNotify},
      {"smsnotify", &R::SMSNotify},
      {"phonenotify", &R::PhoneNotify},
      {"invto", &R::InvTo},
      {"portal", &R::Portal},
      {"accttype", &R::AcctType},
      {"loccity", &R::LocCity},
      {"locaddress1", &R::LocAddress1},
      {"locaddress2", &R::LocAddress2},
      {"locname", &R::LocName},
      {"days", &R::Days},
      {"balancemny", &R::BalanceMNY},
      {"balancewh", &R::BalanceWH},
      {"mnyplace", &R::MNYPlace},
      {"mnysymbol", &R::MNYSymbol},
      {"mnytext", &R::MNYText},
      {"adumny", &R::ADUMNY},
      {"tariff", &R::Tariff},
      {"baserate", &R::BaseRate},
      {"estremdays", &R::ESTREMDays},
      {"peakusage", &R::PeakUsage},
      {"aduwh", &R::ADUWH},
      {"wallet", &R::Wallet},
      {"lift5bal", &R::Lift5Bal},
      {"lift5count", &R::Lift5Count},
      {"lift5allowed", &R::Lift5Allowed},
      {"purchasedkwhthismonth", &R::PurchasedKWHthisMonth},
      {"unitwallet", &R::UnitWallet},
      {"arrearsbalance", &R::ArrearsBalance},
      {"recentinvoiceamount", &R::RecentInvoiceAmount},
      {"recentinvoicedue", &R::RecentInvoiceDue},
      {"recentinvoicedate", &R::RecentInvoiceDate},
      {"recentinvoice", &R::RecentInvoice},
      {"recentarrearsid", &R::RecentArrearsID},
      {"recentinvoicebalance", &R::RecentinvoiceBalance},
      {"balance", &R::Balance},
      {"ststoken", &R::STSToken},
      {"amount", &R::Amount},
      {"type", &R::Type},
      {"transdate", &R::TransDate},
      {"transaction", &R::Transaction},
      {"transactions", &R::Transactions},
      {"purchasedkwh", &R::PurchasedKWH},
      {"usagemth", &R::UsageMTH},
      {"usageday", &R::UsageDay},
      {"readings", &R::Readings},
  };
};

// Go's names of the field types, for the error text.
template <class T>
constexpr std::string_view goTypeName() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "int8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "int16";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else if constexpr (std::is_same_v<T, double>)
    return "float64";
  else
    return Table<T>::name;
}

std::string_view jsonKindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string:
      return "string";
    case json::kind::bool_:
      return "bool";
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
    case json::kind::null:
      return "null";
    default:
      return "number";
  }
}

std::string numberText(const json::value& v) {
  char buf[64];
  std::to_chars_result r{};
  if (v.is_int64())
    r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
  else if (v.is_uint64())
    r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
  else
    r = std::to_chars(buf, buf + sizeof buf, v.get_double());
  return std::string(buf, r.ptr);
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Bytes that are not valid UTF-8 become U+FFFD, each on its own, so that a backend
// sending another encoding still decodes and the pages only ever carry UTF-8.
std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80)
      n = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 4;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n >= 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      if (c == 0xE0 && c1 < 0xA0) ok = false;   // overlong
      if (c == 0xED && c1 >= 0xA0) ok = false;  // surrogate
      if (c == 0xF0 && c1 < 0x90) ok = false;   // overlong
      if (c == 0xF4 && c1 >= 0x90) ok = false;  // beyond U+10FFFF
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// A \u escape of a lone UTF-16 surrogate is valid JSON text that stands for U+FFFD,
// but Boost.JSON rejects it; such escapes inside strings are rewritten as \ufffd first.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `at`, or -1.
long unicodeEscapeAt(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int d = hexDigit(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

std::optional<std::string> replaceLoneSurrogates(std::string_view body) {
  if (body.find("\\ud") == std::string_view::npos && body.find("\\uD") == std::string_view::npos)
    return std::nullopt;
  std::string out;
  out.reserve(body.size());
  bool inString = false, changed = false;
  std::size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '"') inString = !inString;
    if (!inString || c != '\\' || i + 1 >= body.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    long unit = unicodeEscapeAt(body, i);
    if (unit < 0xD800 || unit > 0xDFFF) {  // any other escape, kept whole
      std::size_t n = unit < 0 ? 2 : 6;
      out.append(body.substr(i, n));
      i += n;
      continue;
    }
    long low = unit <= 0xDBFF ? unicodeEscapeAt(body, i + 6) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      out.append(body.substr(i, 12));
      i += 12;
      continue;
    }
    out += "\\ufffd";
    i += 6;
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out;
}

class Decoder {
 public:
  const std::optional<std::string>& error() const { return error_; }

  void decodeTop(const json::value& v, APIResponse& out) {
    if (v.is_null()) return;
    if (!v.is_object()) {
      fail(std::string("json: cannot unmarshal ") + std::string(jsonKindName(v)) +
           " into Go value of type " + std::string(Table<APIResponse>::name));
      return;
    }
    decodeObject(v.get_object(), out, "");
  }

 private:
  std::optional<std::string> error_;
  // The record type and field path of the member being decoded, as Go names them in
  // its error ("Transaction.transactions.amount").
  std::string_view record_;
  std::string path_;

  void fail(std::string msg) {
    if (!error_) error_ = std::move(msg);  // the first error is the one reported
  }

  void typeError(std::string_view what, std::string_view type) {
    fail("json: cannot unmarshal " + std::string(what) + " into Go struct field " +
         std::string(record_) + "." + path_ + " of type " + std::string(type));
  }

  template <class R>
  static const Member<R>* findMember(std::string_view key) {
    for (const auto& m : Table<R>::members)
      if (m.key == key) return &m;
    for (const auto& m : Table<R>::members)
      if (equalFoldASCII(m.key, key)) return &m;
    return nullptr;
  }

  template <class R>
  void decodeObject(const json::object& obj, R& out, const std::string& prefix) {
    for (const auto& kv : obj) {
      const Member<R>* m = findMember<R>(kv.key());
      if (!m) continue;
      record_ = Table<R>::name;
      path_ = prefix.empty() ? std::string(m->key) : prefix + "." + std::string(m->key);
      std::visit([&](auto ptr) { decodeField(kv.value(), out.*ptr); }, m->field);
    }
  }

  void decodeField(const json::value& v, std::string& out) {
    if (v.is_null()) return;
    if (!v.is_string()) return typeError(jsonKindName(v), "string");
    const json::string& s = v.get_string();
    out = toValidUTF8(std::string_view(s.data(), s.size()));
  }

  void decodeField(const json::value& v, bool& out) {
    if (v.is_null()) return;
    if (!v.is_bool()) return typeError(jsonKindName(v), "bool");
    out = v.get_bool();
  }

  template <class T>
  requires std::is_integral_v<T>
  void decodeField(const json::value& v, T& out) {
    if (v.is_null()) return;
    if (!v.is_number()) return typeError(jsonKindName(v), goTypeName<T>());
    // A literal with a fraction or an exponent is not an integer, even 1.0.
    if (v.is_int64()) {
      std::int64_t i = v.get_int64();
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(i);
        return;
      }
    }
    typeError("number " + numberText(v), goTypeName<T>());
  }

  void decodeField(const json::value& v, float& out) {
    if (v.is_null()) return;
    if (!v.is_number()) return typeError(jsonKindName(v), "float32");
    double d = v.to_number<double>();
    // Values from halfway above the largest float up round to infinity: out of range.
    if (!std::isfinite(d) || std::fabs(d) >= 0x1.ffffffp+127)
      return typeError("number " + numberText(v), "float32");
    out = static_cast<float>(d);
  }

  void decodeField(const json::value& v, double& out) {
    if (v.is_null()) return;
    if (!v.is_number()) return typeError(jsonKindName(v), "float64");
    double d = v.to_number<double>();
    if (!std::isfinite(d)) return typeError("number " + numberText(v), "float64");
    out = d;
  }

  template <class E>
  void decodeField(const json::value& v, ListOf<E>& out) {
    if (v.is_null()) return;
    std::string listType = "[]" + std::string(Table<E>::name);
    if (!v.is_array()) return typeError(jsonKindName(v), listType);
    const json::array& arr = v.get_array();
    std::vector<E> items;
    items.reserve(arr.size());
    const std::string prefix = path_;
    const std::string_view outer = record_;
    for (const auto& el : arr) {
      E& item = items.emplace_back();
      if (el.is_object()) {
        decodeObject(el.get_object(), item, prefix);
      } else if (!el.is_null()) {
        record_ = outer;
        path_ = prefix;
        typeError(jsonKindName(el), Table<E>::name);
      }
    }
    out = std::move(items);
  }
};

}  // namespace

std::expected<void, std::string> decodeAPIResponse(std::string_view body, APIResponse& out) {
  json::parse_options opts;
  opts.allow_invalid_utf8 = true;  // repaired in each text field (toValidUTF8)
  boost::system::error_code ec;
  std::optional<std::string> repaired = replaceLoneSurrogates(body);
  if (repaired) body = *repaired;
  json::value v = json::parse(body, ec, json::storage_ptr(), opts);
  if (ec) return std::unexpected(ec.message());
  Decoder d;
  d.decodeTop(v, out);
  if (d.error()) return std::unexpected(*d.error());
  return {};
}

}  // namespace backend
