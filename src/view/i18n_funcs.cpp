// The template functions of the customer's language, beside the prescribed ones:
//   t TEXT [NAME VALUE]...        the text in the page's language, {NAME} filled in
//   tn ONE MANY N [NAME VALUE]... one of two texts by count; {n} is N
//   lang                          the page's language code, for <html lang>
//   languages                     the languages to switch to: Code, Name, Current
//   money AMOUNT PRE POST         an amount with the backend's symbol, in the language's form
//   number VALUE DECIMALS         a number in the language's form
//   dateTime DATE                 formatDate's point in time, in the language's form
//                                 (English keeps formatDate's "2006-01-02 15:04")
#include <string>

#include "view/funcs.hpp"
#include "view/i18n.hpp"

namespace view {
namespace {

using tmpl::Kind;
using tmpl::ParamType;
using tmpl::Value;

std::string printedValue(const Value& v) {
  switch (v.kind()) {
    case Kind::String:
      return std::string(v.asString());
    case Kind::Int:
      return std::to_string(v.asInt());
    case Kind::Uint:
      return std::to_string(v.asUint());
    case Kind::Float:
      return formatNumber(currentLanguage(), v.asFloat(), 2);
    default:
      return {};
  }
}

std::expected<std::map<std::string, std::string>, std::string> pairs(std::span<const Value> a) {
  if (a.size() % 2 != 0) return std::unexpected("t: a name without its value");
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < a.size(); i += 2) {
    if (a[i].kind() != Kind::String) return std::unexpected("t: a name must be text");
    out[std::string(a[i].asString())] = printedValue(a[i + 1]);
  }
  return out;
}

// Any number a record holds (float32 wallets, float64 units, integers).
std::expected<double, std::string> amountOf(const Value& v) {
  switch (v.kind()) {
    case Kind::Int:
      return static_cast<double>(v.asInt());
    case Kind::Uint:
      return static_cast<double>(v.asUint());
    case Kind::Float:
      return v.asFloat();
    default:
      return std::unexpected("expected a number");
  }
}

// formatDate's "YYYY-MM-DD hh:mm" in the language's order: "09.12.2026 10:12".
std::string localDateTime(const Value& date) {
  std::string iso = formatDate(date);
  const Language& lang = currentLanguage();
  if (lang.code == "en" || iso.size() != 16) return iso;
  auto d = parseDate(iso);
  if (!d || d->year < 1000) return iso;
  return formatShortDate(lang, *d) + iso.substr(10);
}

}  // namespace

void addLanguageFuncs(tmpl::FuncMap& funcMap) {
  using Result = std::expected<Value, std::string>;
  funcMap["t"] = tmpl::Function{{ParamType::String}, ParamType::Any,
                                [](std::span<const Value> a) -> Result {
                                  auto values = pairs(a.subspan(1));
                                  if (!values) return std::unexpected(values.error());
                                  return Value::string(
                                      fill(currentLanguage().t(a[0].asString()), *values));
                                }};
  funcMap["tn"] = tmpl::Function{
      {ParamType::String, ParamType::String, ParamType::Any}, ParamType::Any,
      [](std::span<const Value> a) -> Result {
        // Counts of any integer width (the records' int16 days, int8 settings).
        if (a[2].kind() != Kind::Int && a[2].kind() != Kind::Uint)
          return std::unexpected("tn: the count must be an integer");
        auto values = pairs(a.subspan(3));
        if (!values) return std::unexpected(values.error());
        std::int64_t n = a[2].kind() == Kind::Int ? a[2].asInt()
                                                   : static_cast<std::int64_t>(a[2].asUint());
        values->emplace("n", formatNumber(currentLanguage(), static_cast<double>(n), 0));
        return Value::string(
            fill(currentLanguage().tn(a[0].asString(), a[1].asString(), n), *values));
      }};
  funcMap["lang"] = tmpl::Function{{}, std::nullopt, [](std::span<const Value>) -> Result {
                                     return Value::string(currentLanguage().code);
                                   }};
  funcMap["languages"] = tmpl::Function{{}, std::nullopt, [](std::span<const Value>) -> Result {
    std::vector<Value> out;
    for (const auto& code : currentLanguages()) {
      std::vector<tmpl::Field> fields;
      fields.push_back(tmpl::Field{"Code", "", Value::string(code)});
      fields.push_back(tmpl::Field{"Name", "", Value::string(languageName(code))});
      fields.push_back(
          tmpl::Field{"Current", "", Value::boolean(code == currentLanguage().code)});
      out.push_back(Value::record("PageLanguage", std::move(fields)));
    }
    return Value::list(std::move(out), "[]PageLanguage");
  }};
  funcMap["money"] = tmpl::Function{
      {ParamType::Any, ParamType::String, ParamType::String}, std::nullopt,
      [](std::span<const Value> a) -> Result {
        auto amount = amountOf(a[0]);
        if (!amount) return std::unexpected("money: " + amount.error());
        return Value::string(
            formatMoney(currentLanguage(), *amount, a[1].asString(), a[2].asString()));
      }};
  funcMap["dateTime"] = tmpl::Function{{ParamType::Any}, std::nullopt,
                                       [](std::span<const Value> a) -> Result {
                                         return Value::string(localDateTime(a[0]));
                                       }};
  funcMap["number"] = tmpl::Function{
      {ParamType::Any, ParamType::Int}, std::nullopt, [](std::span<const Value> a) -> Result {
        std::int64_t decimals = a[1].asInt();
        if (decimals < 0 || decimals > 6) return std::unexpected("number: 0 to 6 decimals");
        auto value = amountOf(a[0]);
        if (!value) return std::unexpected("number: " + value.error());
        return Value::string(formatNumber(currentLanguage(), *value, static_cast<int>(decimals)));
      }};
}

}  // namespace view
