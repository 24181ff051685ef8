// The JSON writer and the usage chart: whole texts compared with what Go's
// encoding/json MarshalIndent(v, " ", " ") writes for the same records.
#include "view/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "view/chart.hpp"

namespace {

using tmpl::Field;
using tmpl::Value;

// Takes the days by value because getUsageChart sorts the vector it is given; the copy leaves
// nothing for the callers' braced lists to keep. A failed marshal becomes the text "<failed>", so
// it shows up as a plain mismatch instead of reading an empty optional.
std::string chartJSON(std::vector<backend::UsageDay> days) {
  return view::marshalJSON(view::toValue(view::getUsageChart(days))).value_or("<failed>");
}

// Every chart's text up to its data points.
const std::string chartHead = R"json({
  "type": "serial",
  "categoryField": "date",
  "ColumnSpacing": 3,
  "dataDateFormat": "YYYY-MM-DD",
  "autoMarginOffset": 40,
  "marginRight": 60,
  "marginTop": 60,
  "accessibleTitle": "Recent Energy Usage",
  "statDuration": 1,
  "FontSize": 13,
  "Theme": "light",
  "categoryAxis": {
   "gridPosition": "start",
   "parseDates": true
  },
  "chartCursor": {
   "enabled": true,
   "cursorColor": "#777777"
  },
  "chartScrollbar": {
   "enabled": true
  },
  "trendLines": "",
  "graphs": [
   {
    "columnWidth": 0.44,
    "cornerRadiusTop": 8,
    "dashLength": 4,
    "fillAlphas": 1,
    "id": "AmGraph-1",
    "lineAlpha": 0.44,
    "title": "graph 1",
    "type": "column",
    "valueField": "kWh"
   }
  ],
  "guides": "",
  "valueAxes": [
   {
    "id": "valueAxis-1",
    "title": "kWh"
   }
  ],
  "allLabels": "",
  "balloon": "",
  "titles": [
   {
    "id": "Title-1",
    "size": 15,
    "text": "Recent Energy Usage"
   }
  ],
)json";

TEST(UsageChartJSON, WithoutUsageDataProviderIsNull) {
  // Each line after the first starts with the one-space prefix plus one space per level. Top-level
  // fields therefore sit two spaces in and the last brace one space in.
  std::string want = chartHead + R"json(  "dataProvider": null
 })json";
  EXPECT_EQ(chartJSON({}), want);
}

TEST(UsageChartJSON, WithUsageSortedByTimestamp) {
  // Given newest first, with an empty date and zero and negative use.
  std::string want = chartHead + R"json(  "dataProvider": [
   {
    "date": "2019-03-07",
    "kWh": 1.5
   },
   {
    "date": "2019-03-08",
    "kWh": 0.25
   },
   {
    "date": "",
    "kWh": 0
   },
   {
    "date": "2019-03-09",
    "kWh": -0.5
   }
  ]
 })json";
  // Each row is timestamp, date text, created text and use. Only the timestamp decides the order
  // (100, 150, 200, 300), the second member becomes "date", and the use is divided by 1000, so
  // -500 is written as -0.5. The row with an empty date keeps its place as the third point.
  EXPECT_EQ(chartJSON({
                {300, "2019-03-09", "", -500},
                {200, "", "", 0},
                {100, "2019-03-07", "", 1500},
                {150, "2019-03-08", "", 250},
            }),
            want);
}

TEST(UsageChart, SortsCallersSequenceAndKeepsEqualTimestamps) {
  std::vector<backend::UsageDay> days = {
      {20, "b", "", 2000}, {10, "a", "", 1000}, {20, "c", "", 3000}, {5, "z", "", 1}};
  view::UsageChart c = view::getUsageChart(days);
  ASSERT_TRUE(c.Data.has_value());
  // The size is asserted before the elements are read, since indexing past the end would be
  // undefined.
  ASSERT_EQ(c.Data->size(), 4u);
  EXPECT_EQ((*c.Data)[0].Date, "z");
  EXPECT_EQ((*c.Data)[1].Date, "a");
  // Equal timestamps: both kept, in either order.
  std::vector<std::string> last = {(*c.Data)[2].Date, (*c.Data)[3].Date};
  // Sorting the two tied dates here keeps the test independent of whether the chart's sort is
  // stable.
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"b", "c"}));
  // The caller's own vector has been reordered too: timestamp 5 moved from last to first.
  EXPECT_EQ(days.front().Timestamp, 5);
  EXPECT_EQ(days.back().Timestamp, 20);
  // Byte sequences present and empty on every call, not absent.
  for (const auto* seq : {&c.TrendLines, &c.Guides, &c.AllLabels, &c.Balloon}) {
    // Present but empty is what makes these four come out as "" in the chart's text; an absent
    // byte sequence would be written as null.
    ASSERT_TRUE(seq->has_value());
    EXPECT_TRUE((*seq)->empty());
  }
}

TEST(UsageChart, ByDateComparesTimestampsAndSwapsWholeRecords) {
  std::vector<backend::UsageDay> days = {{-5, "a", "ca", 1}, {3, "b", "cb", 2}, {3, "c", "", 3}};
  // byDate works on days itself and not on a copy, which is why the swap below can be checked
  // through days.
  view::ByDate byDate{days};
  EXPECT_EQ(byDate.Len(), 3u);
  EXPECT_TRUE(byDate.Less(0, 1));   // signed comparison
  EXPECT_FALSE(byDate.Less(1, 2));  // strict
  EXPECT_FALSE(byDate.Less(1, 0));
  byDate.Swap(0, 1);
  // The created text and the use must move along with the date, or a day would show another day's
  // figures.
  EXPECT_EQ(days[0].Timestamp2, "b");
  EXPECT_EQ(days[0].Created, "cb");
  EXPECT_EQ(days[1].Timestamp2, "a");
  EXPECT_EQ(days[1].UsageDiff, 1);

  // Any order and size comes out ascending with every record kept.
  std::vector<backend::UsageDay> many;
  // The timestamps are scattered over -30 to 30: i = 0 gives -30, i = 1 gives 20, i = 2 gives 9.
  // With 200 records on at most 61 values there are many ties, and each record's use is its own
  // index, so it can be told apart.
  for (std::int64_t i = 0; i < 200; ++i) many.push_back({(i * 7919) % 61 - 30, "", "", double(i)});
  view::sortByDate(view::ByDate{many});
  ASSERT_EQ(many.size(), 200u);
  double sum = 0;
  for (std::size_t i = 0; i < many.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(many[i - 1].Timestamp, many[i].Timestamp) << i;
    }
    sum += many[i].UsageDiff;
  }
  // The indexes 0 to 199 add up to 19900, which a double holds exactly. Together with the size
  // check this notices a record that was overwritten by a copy of another.
  EXPECT_EQ(sum, 199 * 200 / 2);
}

// Builds the input for the layout test, with nil and empty forms of bytes, lists and maps side by
// side because they are written differently.
Value mixedRecord() {
  auto f64s = [](std::vector<double> v) {
    std::vector<Value> out;
    for (double d : v) out.push_back(Value::float64(d));
    return Value::list(out, "[]float64");
  };
  // Kept apart from the 64-bit helper because the width decides the digits: 0.44f must come out as
  // 0.44, not as the longer decimal of the same number widened to double.
  auto f32s = [](std::vector<float> v) {
    std::vector<Value> out;
    for (float f : v) out.push_back(Value::float32(f));
    return Value::list(out, "[]float32");
  };
  // A field's second argument is its JSON key; when that is empty the field name is used, so only
  // "Text" changes, to "text". The literal for "Bad" is split after \xff because a following b
  // would be read as another hex digit.
  return Value::record(
      "Mixed",
      {
          Field{"F64s", "",
                f64s({1e21, 1e20, 1e-7, 0.000001, 123456789, -0.5, 0.1, -0.0, 5e-324, 1.5e300})},
          Field{"F32s", "", f32s({0.44f, 1, 1e21f, 1e-7f, 16777216, 0.1f})},
          Field{"I8", "", Value::integer(-5, 8)},
          Field{"U64", "", Value::unsignedInteger(std::numeric_limits<std::uint64_t>::max(), 64)},
          Field{"Text", "text", Value::string("</script><b>&\u2028\u2029\x01\x1f\n\r\t\"\\\u00e9")},
          Field{"Bad", "",
                Value::string("a\xff"
                              "b\xc3")},
          Field{"B1", "", Value::bytes("hi")},
          Field{"B2", "", Value::bytes("a")},
          Field{"B0", "", Value::bytes("")},
          Field{"BNil", "", Value::bytes(std::nullopt)},
          Field{"LNil", "", Value::nilList("[]string")},
          Field{"LEmpty", "", Value::list({}, "[]string")},
          Field{"MNil", "", Value::nilMap("map[string]string")},
          Field{"MEmpty", "", Value::map({}, "map[string]string")},
          Field{"M", "",
                Value::map({{"b", Value::float64(1.5)},
                            {"a", Value::list({})},
                            {"c", Value::nil()},
                            {"<k>", Value::string("v")}})},
          Field{"Any", "", Value::nil()},
          Field{"When", "", Value::time(tmpl::Time{1551985509, 120000000, -18000, "EST"})},
      });
}

TEST(MarshalJSON, KindsEscapesAndLayout) {
  // Floats switch to an exponent from 1e21 upwards and below 0.000001, so 1e20 is written out in
  // full. Map keys are sorted by their raw text, which puts "<k>" before "a". The time is 19:05:09
  // UTC moved back by 18000 seconds to 14:05:09, with the fraction cut to .12.
  const char* want = R"json({
  "F64s": [
   1e+21,
   100000000000000000000,
   1e-7,
   0.000001,
   123456789,
   -0.5,
   0.1,
   -0,
   5e-324,
   1.5e+300
  ],
  "F32s": [
   0.44,
   1,
   1e+21,
   1e-7,
   16777216,
   0.1
  ],
  "I8": -5,
  "U64": 18446744073709551615,
  "text": "\u003c/script\u003e\u003cb\u003e\u0026\u2028\u2029\u0001\u001f\n\r\t\"\\é",
  "Bad": "a\ufffdb\ufffd",
  "B1": "aGk=",
  "B2": "YQ==",
  "B0": "",
  "BNil": null,
  "LNil": null,
  "LEmpty": [],
  "MNil": null,
  "MEmpty": {},
  "M": {
   "\u003ck\u003e": "v",
   "a": [],
   "b": 1.5,
   "c": null
  },
  "Any": null,
  "When": "2019-03-07T14:05:09.12-05:00"
 })json";
  EXPECT_EQ(view::marshalJSON(mixedRecord()).value_or("<failed>"), want);
  EXPECT_EQ(view::marshalJSON(Value::string("x")), R"json("x")json");
}

TEST(MarshalJSON, UnencodableValuesFail) {
  // NaN and the infinities have no JSON form. They are tried inside a record, inside a list and at
  // the top level, since one bad value anywhere must fail the whole text.
  auto nan = Value::record("R", {Field{"F", "", Value::float64(std::nan(""))}});
  EXPECT_FALSE(view::marshalJSON(nan).has_value());
  EXPECT_FALSE(view::marshalJSON(Value::list({Value::float32(INFINITY)})).has_value());
  EXPECT_FALSE(view::marshalJSON(Value::float64(-INFINITY)).has_value());
  EXPECT_FALSE(view::marshalJSON(Value::func({})).has_value());
  tmpl::Time afterYear9999;
  // One second past the last moment of year 9999, the first instant whose year no longer fits the
  // four digits of the time format.
  afterYear9999.unixSeconds = 253402300800;  // 10000-01-01T00:00:00Z
  EXPECT_FALSE(view::marshalJSON(Value::time(afterYear9999)).has_value());
}

}  // namespace
