// The template functions, called directly and through the function table.
#include "view/funcs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "view/render.hpp"

namespace {

using tmpl::Value;

// Runs the test body with the given TZ, restoring the previous one.
class ZoneGuard {
 public:
  // Keeps a copy of the old value before setenv replaces it. TZ belongs to the whole process, so
  // the guard must be a named variable that lives as long as the test needs the zone.
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Runs on each way out of the test, a failed ASSERT included, and calls tzset so that the
  // restored zone takes effect.
  ~ZoneGuard() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Without a value when TZ was not set, which the destructor must tell apart from an empty TZ.
  std::optional<std::string> old_;
};

// Same layout as formatDate, to the minute, so the two texts can be compared directly.
std::string localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

TEST(FormatDate, TextIsReadAsWrittenWhateverTheZone) {
  // POSIX zone texts count westwards, so XST-5:30 lies 5:30 ahead of UTC. A text wrongly moved
  // between zones would show here: 14:05 would become 19:35 or 08:35.
  ZoneGuard zone("XST-5:30");
  // Only the hour may have a single digit, and a fraction may have many digits but not none. Days
  // are checked against the month and year, so 29 February passes in 2020 and fails in 2019. A
  // text that does not fit gives the zero time, year 1, and not an error.
  struct Row {
    const char* text;
    const char* want;
  };
  // Rows checked against Go's time.Parse("2006-01-02 15:04:05", text).
  const Row rows[] = {
      {"2019-03-07 14:05:09", "2019-03-07 14:05"},
      {"2019-03-07 4:05:09", "2019-03-07 04:05"},
      {"2019-03-07 14:05:09.123456", "2019-03-07 14:05"},
      {"2019-03-07 14:05:09.1234567891234", "2019-03-07 14:05"},
      {"2020-02-29 10:00:00", "2020-02-29 10:00"},
      {"0000-01-01 00:00:00", "0000-01-01 00:00"},
      {"2019-03-07 14:05", "0001-01-01 00:00"},
      {"07/03/2019", "0001-01-01 00:00"},
      {"", "0001-01-01 00:00"},
      {"2019-13-07 14:05:09", "0001-01-01 00:00"},
      {"2019-02-29 10:00:00", "0001-01-01 00:00"},
      {"2019-04-31 00:00:00", "0001-01-01 00:00"},
      {"2019-03-07 24:00:00", "0001-01-01 00:00"},
      {"2019-03-07 14:60:00", "0001-01-01 00:00"},
      {"2019-03-07 14:05:60", "0001-01-01 00:00"},
      {"2019-03-07 14:05:09x", "0001-01-01 00:00"},
      {"2019-03-07 14:05:09.", "0001-01-01 00:00"},
      {"2019-03-07 14:05:09 ", "0001-01-01 00:00"},
      {" 2019-03-07 14:05:09", "0001-01-01 00:00"},
      {"2019-03-07 004:05:09", "0001-01-01 00:00"},
      {"2019-3-07 14:05:09", "0001-01-01 00:00"},
      {"2019-03-07T14:05:09", "0001-01-01 00:00"},
  };
  for (const auto& r : rows) EXPECT_EQ(view::formatDate(Value::string(r.text)), r.want) << r.text;
}

TEST(FormatDate, IntegersOf64And32BitsAreUnixSecondsInTheLocalZone) {
  {
    // The inner block ends this guard before the next one starts, so each saves and restores the
    // zone in turn.
    ZoneGuard zone("UTC0");
    EXPECT_EQ(view::formatDate(Value::integer(0, 64)), "1970-01-01 00:00");
    EXPECT_EQ(view::formatDate(Value::integer(1551967509, 64)), "2019-03-07 14:05");
  }
  ZoneGuard zone("XST-5:30");
  EXPECT_EQ(view::formatDate(Value::integer(0, 64)), "1970-01-01 05:30");
  EXPECT_EQ(view::formatDate(Value::integer(0, 32)), "1970-01-01 05:30");
  EXPECT_EQ(view::formatDate(Value::integer(0)), "1970-01-01 05:30");  // plain int, 64 bits
  // A day before the epoch is 1969-12-31 00:00 UTC, or 05:30 here: negative seconds are moments
  // like others, and 0 above does not mean a missing date.
  EXPECT_EQ(view::formatDate(Value::integer(-86400, 32)), "1969-12-31 05:30");
}

// The value's own offset of -18000 seconds turns 19:05 UTC into 14:05. Had the process zone been
// used, the result would be 00:35 on the next day.
TEST(FormatDate, TimeValuesUseTheirOwnZone) {
  ZoneGuard zone("XST-5:30");
  // 2019-03-07 19:05:09 UTC, carried in UTC-5.
  EXPECT_EQ(view::formatDate(Value::time({1551985509, 0, -18000, "EST"})), "2019-03-07 14:05");
  EXPECT_EQ(view::formatDate(Value::time({})), "0001-01-01 00:00");
}

// These kinds hold no moment formatDate can read, so it falls back to the clock. An int64 zero is
// a date while an int16 or unsigned zero is not, so changing a field's type can change what a page
// shows.
TEST(FormatDate, EveryOtherKindIsTheCurrentLocalTime) {
  ZoneGuard zone("XST-5:30");
  const Value others[] = {
      Value::nil(),          Value::integer(0, 16),
      Value::integer(0, 8),  Value::unsignedInteger(0, 64),
      Value::float64(0),     Value::float32(0),
      Value::boolean(false), Value::record("R", {}),
      Value::list({}),
  };
  for (const auto& v : others) {
    // The clock is read on both sides of the call because the minute may turn in between; the
    // result must equal one of the two.
    std::string before = localNow();
    std::string got = view::formatDate(v);
    std::string after = localNow();
    EXPECT_TRUE(got == before || got == after) << got << " vs " << before;
    // 05:30 on 1970-01-01 is what a zero read as Unix seconds would print in this zone.
    EXPECT_NE(got, "1970-01-01 05:30");
  }
}

// EXPECT_EQ compares doubles exactly, so the conversion may not be off even in the last bit.
TEST(TemplateFunctions, ConvertWattsAndFormatSTS) {
  EXPECT_EQ(view::convertWatts(1500), 1.5);
  EXPECT_EQ(view::convertWatts(0), 0);
  EXPECT_EQ(view::convertWatts(-500), -0.5);
  EXPECT_EQ(view::convertWatts(1), 0.001);

  EXPECT_EQ(view::formatSTS(""), "");
  EXPECT_EQ(view::formatSTS("12345678901234567890"), "1234 5678 9012 3456 7890");
  // At most five groups of four are shown, so the last four of these 24 digits are dropped.
  EXPECT_EQ(view::formatSTS("123456789012345678901234"), "1234 5678 9012 3456 7890");
  // Leading white space of the token is trimmed with the result.
  EXPECT_EQ(view::formatSTS(" 2345678901234567890"), "234 5678 9012 3456 7890");
  // Short tokens show what they have instead of failing the page.
  EXPECT_EQ(view::formatSTS("12345"), "1234 5");
  EXPECT_EQ(view::formatSTS("12345678"), "1234 5678");
}

// The page grid is twelve columns wide. Blocks of width 4 stand three to a row and blocks of width
// 6 two to a row; a single block of 4 needs an offset of 4 to sit in the middle.
TEST(TemplateFunctions, BlockClasses) {
  EXPECT_EQ(view::loginBlocksClass(false, false), "col-xs-12 col-md-4 offset-md-4");
  EXPECT_EQ(view::loginBlocksClass(true, false), "col-xs-12 col-md-6");
  EXPECT_EQ(view::loginBlocksClass(false, true), "col-xs-12 col-md-6");
  EXPECT_EQ(view::loginBlocksClass(true, true), "col-xs-12 col-md-4");
  EXPECT_EQ(view::overviewBlocksClass(true), "col-xs-12 col-md-4");
  EXPECT_EQ(view::overviewBlocksClass(false), "col-xs-12 col-md-6");
}

TEST(FuncMap, RegistersEveryFunctionWithItsParameterTypes) {
  const tmpl::FuncMap funcMap = view::templateFuncs();
  using tmpl::ParamType;
  // Holds the functions with a fixed parameter list; t and tn are checked apart because they are
  // variadic.
  const std::pair<const char*, std::vector<ParamType>> want[] = {
      {"formatDate", {ParamType::Any}},
      {"convertWatts", {ParamType::Float64}},
      {"marshal", {ParamType::Any}},
      {"formatSTS", {ParamType::String}},
      {"loginBlocksClass", {ParamType::Bool, ParamType::Bool}},
      {"overviewBlocksClass", {ParamType::Bool}},
      {"transactionType", {ParamType::String}},
      {"asset", {ParamType::String}},
      {"lang", {}},
      {"languages", {}},
      {"money", {ParamType::Any, ParamType::String, ParamType::String}},
      {"number", {ParamType::Any, ParamType::Int}},
      {"dateTime", {ParamType::Any}},
  };
  // t and tn take NAME VALUE pairs after their texts.
  EXPECT_EQ(funcMap.at("t").params, std::vector{ParamType::String});
  EXPECT_EQ(funcMap.at("t").variadic, ParamType::Any);
  EXPECT_EQ(funcMap.at("tn").params,
            (std::vector{ParamType::String, ParamType::String, ParamType::Any}));
  EXPECT_EQ(funcMap.at("tn").variadic, ParamType::Any);
  // 13 rows above plus t and tn. A function added to the map without a row here fails on this
  // count.
  EXPECT_EQ(funcMap.size(), 15u);
  for (const auto& [name, params] : want) {
    auto it = funcMap.find(name);
    // Has to be an ASSERT: the lines below read through the iterator, which must not be the end.
    ASSERT_NE(it, funcMap.end()) << name;
    EXPECT_EQ(it->second.params, params) << name;
    EXPECT_FALSE(it->second.variadic.has_value()) << name;
  }
  // "marshal" gives trusted script content, and the empty text for what JSON cannot hold.
  Value args[] = {Value::list({Value::string("</script>")}, "[]string")};
  auto json = funcMap.at("marshal").call(args);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->contentKind(), tmpl::ContentKind::JS);
  EXPECT_EQ(json->asString(), "[\n  \"\\u003c/script\\u003e\"\n ]");
  Value bad[] = {Value::float64(std::nan(""))};
  auto empty = funcMap.at("marshal").call(bad);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->asString(), "");
  EXPECT_EQ(empty->contentKind(), tmpl::ContentKind::JS);
  Value watts[] = {Value::float64(1500)};
  auto kwh = funcMap.at("convertWatts").call(watts);
  ASSERT_TRUE(kwh.has_value());
  EXPECT_EQ(kwh->kind(), tmpl::Kind::Float);
  EXPECT_EQ(kwh->bits(), 64);
  EXPECT_EQ(kwh->asFloat(), 1.5);
}

// "asset" asks the resolver it is given; previews without one get the plain URL.
TEST(FuncMap, AssetAsksItsResolver) {
  Value path[] = {Value::string("css/portal.css")};
  auto plain = view::templateFuncs().at("asset").call(path);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->asString(), "/static/css/portal.css");
  // The resolver writes here through a reference, so the vector must outlive the function map that
  // holds it.
  std::vector<std::string> asked;
  auto funcs =
      view::templateFuncs([&asked](std::string_view p) -> std::expected<std::string, std::string> {
        asked.emplace_back(p);
        if (p == "bad") return std::unexpected("asset: bad");
        return "/static/" + std::string(p) + "?v=12345678";
      });
  auto versioned = funcs.at("asset").call(path);
  ASSERT_TRUE(versioned.has_value());
  EXPECT_EQ(versioned->asString(), "/static/css/portal.css?v=12345678");
  Value bad[] = {Value::string("bad")};
  auto refused = funcs.at("asset").call(bad);
  // The resolver's own error comes back unchanged as the call's error, with no plain URL in its
  // place.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "asset: bad");
  // The resolver sees the path as the template wrote it, once for each call and in order. The
  // earlier plain call is not in the list, since it had no resolver.
  EXPECT_EQ(asked, (std::vector<std::string>{"css/portal.css", "bad"}));
}

}  // namespace
