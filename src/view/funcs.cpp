/*
 * Formats dates, tokens, amounts and CSS classes for the templates. templateFuncs builds the table
 * that maps a template name to a small lambda, which unpacks its arguments and calls one of the
 * plain functions, so the same code also serves direct callers. The date paths all end in
 * formatFields, whichever kind of value they start from. Among the functions registered here,
 * asset is the one that can return an error; the others fall back to some text.
 */
#include "view/funcs.hpp"

#include <ctime>
#include <mutex>

#include "tmpl/civil_time.hpp"
#include "view/json.hpp"
#include "view/render.hpp"

namespace view {
namespace {

using tmpl::Kind;
using tmpl::Value;

// snprintf returns the length it needed, which becomes the string's length, so the text has to fit
// in the buffer; calendar fields do. Year -5 prints as "-0005".
std::string formatFields(long long year, int month, int day, int hour, int minute) {
  char buf[64];
  // Go's four-digit year: zero-padded, sign in front of negative years.
  int n = year < 0 ? std::snprintf(buf, sizeof buf, "-%04lld-%02d-%02d %02d:%02d", -year, month,
                                   day, hour, minute)
                   : std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d", year, month, day,
                                   hour, minute);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string formatLocal(std::int64_t unixSeconds) {
  static std::once_flag zoneRead;
  // localtime_r is not required to read the time zone setting itself. The once_flag makes this
  // happen a single time, with concurrent callers waiting for it.
  std::call_once(zoneRead, [] { tzset(); });
  std::tm tm{};
  auto t = static_cast<std::time_t>(unixSeconds);
  // A null result means the year does not fit in tm. The year is widened before 1900 is added, so
  // the sum cannot overflow.
  if (localtime_r(&t, &tm) != nullptr)
    return formatFields(static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min);
  // Beyond what the C library handles: the digits of UTC.
  tmpl::CivilTime c = tmpl::civilFromUnix(unixSeconds);
  return formatFields(c.year, c.month, c.day, c.hour, c.minute);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The month must be 1 to 12, as it indexes the table; formatDateText checks that first. 2000 is a
// leap year, 1900 is not.
int daysIn(int month, long long year) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return days[month - 1];
}

// Reads "2006-01-02 15:04:05" with a one- or two-digit hour and an optional fraction
// after the seconds; anything else is the zero time.
std::string formatDateText(std::string_view s) {
  static const std::string zero = "0001-01-01 00:00";
  // Does no checks of its own: call it only on positions digitsAt has accepted.
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  auto digitsAt = [&](std::size_t pos, std::size_t len) {
    if (pos + len > s.size()) return false;
    for (std::size_t i = pos; i < pos + len; ++i)
      if (!isDigit(s[i])) return false;
    return true;
  };
  // Each size test stands before the index it protects, and || stops at the first failure, so
  // short text never reads past its end.
  if (!digitsAt(0, 4) || s.size() < 5 || s[4] != '-' || !digitsAt(5, 2) || s.size() < 8 ||
      s[7] != '-' || !digitsAt(8, 2) || s.size() < 11 || s[10] != ' ' || !digitsAt(11, 1))
    return zero;
  int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  std::size_t pos = 11;
  // A second digit at position 12 makes a two-digit hour. With "7:05:00" that position holds the
  // colon, and later positions shift by one, which is why pos is carried along from here.
  std::size_t hourLen = digitsAt(12, 1) ? 2 : 1;
  int hour = num(pos, hourLen);
  pos += hourLen;
  if (pos >= s.size() || s[pos] != ':' || !digitsAt(pos + 1, 2)) return zero;
  int minute = num(pos + 1, 2);
  pos += 3;
  if (pos >= s.size() || s[pos] != ':' || !digitsAt(pos + 1, 2)) return zero;
  int second = num(pos + 1, 2);
  pos += 3;
  // The fraction is skipped, not rounded. A dot without a digit after it is left in place and
  // fails the end check below.
  if (pos + 1 < s.size() && s[pos] == '.' && isDigit(s[pos + 1])) {
    pos += 1;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
  }
  // Trailing text, such as a zone suffix, makes the whole value unreadable rather than being
  // ignored.
  if (pos != s.size()) return zero;
  // The month test must come before daysIn, which would otherwise index outside its table.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(month, year) || hour > 23 || minute > 59 ||
      second > 59)
    return zero;
  return formatFields(year, month, day, hour, minute);
}

tmpl::Function function(
    std::vector<tmpl::ParamType> params,
    std::function<std::expected<Value, std::string>(std::span<const Value>)> call) {
  return tmpl::Function{std::move(params), std::nullopt, std::move(call)};
}

// Integers are widened to double, exact up to 2^53. Any other kind is read as a float, so callers
// must pass a number.
double numberOf(const Value& v) {
  switch (v.kind()) {
    case Kind::Int:
      return static_cast<double>(v.asInt());
    case Kind::Uint:
      return static_cast<double>(v.asUint());
    default:
      return v.asFloat();
  }
}

}  // namespace

std::string formatDate(const Value& date) {
  switch (date.kind()) {
    case Kind::Time: {
      const tmpl::Time& t = date.asTime();
      tmpl::CivilTime c = tmpl::civilOf(t);
      return formatFields(c.year, c.month, c.day, c.hour, c.minute);
    }
    case Kind::Int:
      // The plain int (a literal in a template) is 64 bits wide too.
      if (date.bits() == 0 || date.bits() == 64 || date.bits() == 32)
        return formatLocal(date.asInt());
      // Integers of other widths are not taken as Unix seconds and end at the current time below.
      break;
    case Kind::String:
      return formatDateText(date.asString());
    default:
      break;
  }
  return formatLocal(static_cast<std::int64_t>(std::time(nullptr)));
}

// Divides in floating point, so 1500 gives 1.5.
double convertWatts(double watt) {
  return watt / 1000;
}

// Cuts the first 20 characters into groups of four: "12345678901234567890" becomes "1234 5678 9012
// 3456 7890". The trim at the end removes the spaces left by empty groups, so "123456" gives "1234
// 56".
std::string formatSTS(std::string_view t) {
  if (t.empty()) return "";
  std::string out;
  // The size test in the loop matters because substr throws when its start lies past the end.
  for (std::size_t pos = 0; pos < 20; pos += 4) {
    // A token shorter than 20 characters shows what it has instead of failing.
    if (pos < t.size()) out.append(t.substr(pos, 4));
    out.push_back(' ');
  }
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = out.size();
  while (b < e && isSpace(out[b])) ++b;
  while (e > b && isSpace(out[e - 1])) --e;
  return out.substr(b, e - b);
}

// The widths are parts of a 12-column row. With no optional block a 4-wide column is centred by an
// offset of 4; with one, columns are 6 wide, two to a row; with both, 4 wide, three to a row.
std::string loginBlocksClass(bool pcBlock, bool qpBlock) {
  int shown = (pcBlock ? 1 : 0) + (qpBlock ? 1 : 0);
  if (shown == 0) return "col-xs-12 col-md-4 offset-md-4";
  if (shown == 1) return "col-xs-12 col-md-6";
  return "col-xs-12 col-md-4";
}

// Three columns to a row with the block, two without it.
std::string overviewBlocksClass(bool pcBlock) {
  return pcBlock ? "col-xs-12 col-md-4" : "col-xs-12 col-md-6";
}

std::string transactionTypeName(std::string_view type) {
  if (type == "CC") return "Card payment";
  if (type == "PC") return "Voucher";
  return std::string(type);
}

tmpl::FuncMap templateFuncs(AssetResolver asset) {
  using tmpl::ParamType;
  // Reads the time zone when the table is built; formatLocal still does so itself for callers that
  // use formatDate without this table.
  tzset();
  tmpl::FuncMap funcMap;
  funcMap["formatDate"] = function({ParamType::Any}, [](std::span<const Value> a) {
    return std::expected<Value, std::string>(Value::string(formatDate(a[0])));
  });
  funcMap["convertWatts"] = function({ParamType::Float64}, [](std::span<const Value> a) {
    return std::expected<Value, std::string>(Value::float64(convertWatts(numberOf(a[0]))));
  });
  // Unlike the other results, this text is tagged as JS content, so the engine can tell it from a
  // plain string.
  funcMap["marshal"] = function({ParamType::Any}, [](std::span<const Value> a) {
    // A value JSON cannot express gives the empty text, as the function's contract says.
    return std::expected<Value, std::string>(
        Value::string(marshalJSON(a[0]).value_or(""), tmpl::ContentKind::JS));
  });
  funcMap["formatSTS"] = function({ParamType::String}, [](std::span<const Value> a) {
    return std::expected<Value, std::string>(Value::string(formatSTS(a[0].asString())));
  });
  funcMap["loginBlocksClass"] =
      function({ParamType::Bool, ParamType::Bool}, [](std::span<const Value> a) {
        return std::expected<Value, std::string>(
            Value::string(loginBlocksClass(a[0].asBool(), a[1].asBool())));
      });
  funcMap["overviewBlocksClass"] = function({ParamType::Bool}, [](std::span<const Value> a) {
    return std::expected<Value, std::string>(Value::string(overviewBlocksClass(a[0].asBool())));
  });
  funcMap["transactionType"] = function({ParamType::String}, [](std::span<const Value> a) {
    return std::expected<Value, std::string>(Value::string(transactionTypeName(a[0].asString())));
  });
  // An empty resolver is replaced before the lambda below takes it over, so there is always
  // something to call. The default turns "css/site.css" into "/static/css/site.css".
  if (!asset)
    asset = [](std::string_view path) -> std::expected<std::string, std::string> {
      return "/static/" + std::string(path);
    };
  funcMap["asset"] = function(
      {ParamType::String},
      [asset = std::move(asset)](std::span<const Value> a) -> std::expected<Value, std::string> {
        auto url = asset(a[0].asString());
        // The resolver's error becomes the template function's error instead of an empty URL.
        if (!url) return std::unexpected(url.error());
        return Value::string(std::move(*url));
      });
  addLanguageFuncs(funcMap);
  return funcMap;
}

}  // namespace view
