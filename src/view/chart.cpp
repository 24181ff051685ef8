/*
 * Turns the backend's usage records into a chart configuration, and that configuration into
 * template values. Both charts take their fixed settings from chartFrame: getUsageChart sorts the
 * daily records in place and adds a point for each, while monthlyUsage first adds records up by
 * month and getMonthlyUsageChart plots its result. Data stays nullopt when there is nothing to
 * plot. The toValue overloads then convert the finished structs, keeping an absent list apart from
 * an empty one.
 */
#include "view/chart.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

namespace view {
namespace {

using tmpl::Field;
using tmpl::Value;

Value str(const std::string& s) {
  return Value::string(s);
}

// A nullopt list becomes a nil list, while a present but empty one becomes a list of no elements.
// Both carry the type name, such as "[]Graph".
template <class T, class F>
Value listOf(const std::optional<std::vector<T>>& items, std::string typeName, F convert) {
  if (!items) return Value::nilList(std::move(typeName));
  std::vector<Value> values;
  values.reserve(items->size());
  for (const auto& item : *items) values.push_back(convert(item));
  return Value::list(std::move(values), std::move(typeName));
}

// The number passed to Value::integer follows the member's declared width, 8 for int8_t and 16 for
// int16_t, here and in the overloads below. Change the two together.
Value toValue(const Graph& g) {
  return Value::record(
      "Graph",
      {
          Field{"ColumnWidth", "columnWidth", Value::float32(g.ColumnWidth)},
          Field{"CornerRadiusTop", "cornerRadiusTop", Value::integer(g.CornerRadiusTop, 8)},
          Field{"DashLength", "dashLength", Value::integer(g.DashLength, 8)},
          Field{"FillAlphas", "fillAlphas", Value::float32(g.FillAlphas)},
          Field{"ID", "id", str(g.ID)},
          Field{"LineAlpha", "lineAlpha", Value::float32(g.LineAlpha)},
          Field{"Title", "title", str(g.Title)},
          Field{"Type", "type", str(g.Type)},
          Field{"ValueField", "valueField", str(g.ValueField)},
      });
}

Value toValue(const ValueAxes& a) {
  return Value::record("ValueAxes", {
                                        Field{"ID", "id", str(a.ID)},
                                        Field{"Title", "title", str(a.Title)},
                                    });
}

Value toValue(const ChartTitle& t) {
  return Value::record("ChartTitle", {
                                         Field{"ID", "id", str(t.ID)},
                                         Field{"Size", "size", Value::integer(t.Size, 16)},
                                         Field{"Text", "text", str(t.Text)},
                                     });
}

// The keys "date" and "kWh" are the ones chartFrame names in CategoryField and in the graph's
// ValueField; renaming one side alone breaks the link between the graph and its data.
Value toValue(const DataProvider& d) {
  return Value::record("DataProvider", {
                                           Field{"Date", "date", str(d.Date)},
                                           Field{"KWH", "kWh", Value::float64(d.KWH)},
                                       });
}

// Moves the entry at root down until no child is later than it. Both subtrees below root must
// already be heaps, and only the first n entries belong to the heap.
void siftDown(ByDate& data, std::size_t root, std::size_t n) {
  while (true) {
    std::size_t child = 2 * root + 1;
    if (child >= n) return;
    // Takes the later of the two children. The range check comes first because the last parent may
    // have only one: with n = 4, root 1 has child 3 but no child 4.
    if (child + 1 < n && data.Less(child, child + 1)) ++child;
    if (!data.Less(root, child)) return;
    data.Swap(root, child);
    root = child;
  }
}

}  // namespace

// ByDate holds a reference, so passing it by value still sorts the caller's vector.
void sortByDate(ByDate data) {
  // Heapsort: only Len, Less and Swap, no extra memory.
  std::size_t n = data.Len();
  // Builds the heap from the last parent back to the root; with 5 entries that is 1, then 0, as 2
  // to 4 have no children. Testing before the decrement ends the unsigned countdown at 0 and skips
  // empty input.
  for (std::size_t i = n / 2; i-- > 0;) siftDown(data, i, n);
  for (std::size_t end = n; end > 1; --end) {
    // The root is the latest entry left, so it goes behind the shrinking heap, and the entry
    // swapped in is sifted down among the rest.
    data.Swap(0, end - 1);
    siftDown(data, 0, end - 1);
  }
}

namespace {

// Everything but the data: both usage charts look alike.
UsageChart chartFrame(std::string title, std::string dateFormat) {
  UsageChart c;
  c.Type = "serial";
  c.CategoryField = "date";
  c.ColumnSpacing = 3;
  c.DataDateFormat = std::move(dateFormat);
  c.AutoMarginOffset = 40;
  c.MarginRight = 60;
  c.MarginTop = 60;
  // Copied here because the title is moved into Titles further down; this line has to stay ahead
  // of that move.
  c.AccessibleTitle = title;
  c.StartDuration = 1;
  c.FontSize = 13;
  c.Theme = "light";
  c.CategoryAxis = {.GridPosition = "start", .ParseDates = true};
  c.ChartCursor = {.Enabled = true, .CursorColor = "#777777"};
  c.ChartScrollbar = {.Enabled = true};
  // These four are assigned so that they count as present; left alone they would be nullopt, which
  // means absent.
  c.TrendLines = std::string();
  c.Guides = std::string();
  c.AllLabels = std::string();
  c.Balloon = std::string();
  c.Graphs = std::vector<Graph>{Graph{
      .ColumnWidth = 0.44f,
      .CornerRadiusTop = 8,
      .DashLength = 4,
      .FillAlphas = 1,
      .ID = "AmGraph-1",
      .LineAlpha = 0.44f,
      .Title = "graph 1",
      .Type = "column",
      .ValueField = "kWh",
  }};
  c.ValueAxes = std::vector<view::ValueAxes>{{.ID = "valueAxis-1", .Title = "kWh"}};
  c.Titles = std::vector<ChartTitle>{{.ID = "Title-1", .Size = 15, .Text = std::move(title)}};
  return c;
}

// "YYYY-MM" of a record, or empty when it has no usable date.
std::string monthOf(const backend::UsageMTH& m) {
  if (m.Timestamp > 0) {
    // Months are cut in UTC: 1772323200 is the first second of "2026-03", and one second earlier
    // still belongs to "2026-02".
    std::chrono::sys_seconds t{std::chrono::seconds{m.Timestamp}};
    std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
    int year = static_cast<int>(ymd.year());
    // Four-digit years keep the text order of months equal to their time order, which monthlyUsage
    // relies on. A time stamp outside the range drops the record without trying Created.
    if (year < 1 || year > 9999) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u", year, static_cast<unsigned>(ymd.month()));
    return text;
  }
  const std::string& c = m.Created;
  // Does no bounds check of its own, so the size test has to come first in the condition below.
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (c[i] < '0' || c[i] > '9') return false;
    return true;
  };
  if (c.size() >= 7 && digits(0, 4) && c[4] == '-' && digits(5, 2)) {
    int month = (c[5] - '0') * 10 + (c[6] - '0');
    // "2026-03-15" gives "2026-03", while "2026-13" and year "0000" are refused, in line with the
    // limits on time stamps.
    if (month >= 1 && month <= 12 && c.compare(0, 4, "0000") != 0) return c.substr(0, 7);
  }
  return {};
}

// "Mar 2026" / "März 2026"; the month still running reads as partial, not as a drop
// in use.
std::string monthLabel(const Language& lang, const std::string& month, bool partial) {
  int y = std::stoi(month.substr(0, 4));
  int m = (month[5] - '0') * 10 + (month[6] - '0');
  std::string name = formatShortMonth(lang, y, m);
  return partial ? fill(lang.t("{month} (so far)"), {{"month", name}}) : name;
}

}  // namespace

std::optional<std::vector<MonthlyUsage>> monthlyUsage(
    const std::optional<std::vector<backend::UsageMTH>>& records, std::string_view currentMonth,
    const Language& lang) {
  if (!records) return std::nullopt;
  std::map<std::string, double> byMonth;  // ordered: oldest first
  for (const auto& r : *records) {
    std::string month = monthOf(r);
    // A month seen for the first time starts at 0, so records of 400 and 600 in one month give
    // 1000.
    if (!month.empty()) byMonth[month] += r.UsageDiff;
  }
  if (byMonth.empty()) return std::nullopt;
  std::vector<MonthlyUsage> out;
  out.reserve(byMonth.size());
  // The map's keys are never empty, so an empty currentMonth marks no month as partial.
  for (const auto& [month, wh] : byMonth)
    out.push_back(MonthlyUsage{
        .Month = month, .Label = monthLabel(lang, month, month == currentMonth), .UsageDiff = wh});
  return out;
}

UsageChart getMonthlyUsageChart(const std::vector<MonthlyUsage>& months, const Language& lang) {
  // Unlike the daily chart's, this title is the portal's own: it follows the page.
  UsageChart c = chartFrame(lang.t("Monthly Energy Usage"), "YYYY-MM");
  c.CategoryAxis.ParseDates = false;  // the labels are month names
  for (const auto& m : months) {
    // Created with the first point, so that no months leave Data at nullopt and toValue gives a
    // nil list.
    if (!c.Data) c.Data.emplace();
    c.Data->push_back(DataProvider{.Date = m.Label, .KWH = m.UsageDiff / 1000.0});
  }
  return c;
}

UsageChart getUsageChart(std::vector<backend::UsageDay>& r) {
  UsageChart c = chartFrame("Recent Energy Usage", "YYYY-MM-DD");
  // Reorders the caller's own vector, which stays sorted after the call.
  sortByDate(ByDate{r});
  for (const auto& day : r) {
    if (!c.Data) c.Data.emplace();
    // Sorting goes by the numeric Timestamp, but the axis shows the text in Timestamp2. Watt-hours
    // become kilowatt-hours: 1500 is plotted as 1.5.
    c.Data->push_back(DataProvider{.Date = day.Timestamp2, .KWH = day.UsageDiff / 1000.0});
  }
  return c;
}

// The single nested records are built in place, and the lists go through listOf. Its converters
// are lambdas because toValue is overloaded, so its bare name could not settle the template's type
// F.
Value toValue(const UsageChart& c) {
  return Value::record(
      "UsageChart",
      {
          Field{"Type", "type", str(c.Type)},
          Field{"CategoryField", "categoryField", str(c.CategoryField)},
          Field{"ColumnSpacing", "ColumnSpacing", Value::integer(c.ColumnSpacing, 8)},
          Field{"DataDateFormat", "dataDateFormat", str(c.DataDateFormat)},
          Field{"AutoMarginOffset", "autoMarginOffset", Value::integer(c.AutoMarginOffset, 16)},
          Field{"MarginRight", "marginRight", Value::integer(c.MarginRight, 16)},
          Field{"MarginTop", "marginTop", Value::integer(c.MarginTop, 16)},
          Field{"AccessibleTitle", "accessibleTitle", str(c.AccessibleTitle)},
          Field{"StartDuration", "statDuration", Value::integer(c.StartDuration, 8)},
          Field{"FontSize", "FontSize", Value::integer(c.FontSize, 16)},
          Field{"Theme", "Theme", str(c.Theme)},
          Field{
              "CategoryAxis", "categoryAxis",
              Value::record(
                  "CategoryAxis",
                  {
                      Field{"GridPosition", "gridPosition", str(c.CategoryAxis.GridPosition)},
                      Field{"ParseDates", "parseDates", Value::boolean(c.CategoryAxis.ParseDates)},
                  })},
          Field{
              "ChartCursor", "chartCursor",
              Value::record("ChartCursor",
                            {
                                Field{"Enabled", "enabled", Value::boolean(c.ChartCursor.Enabled)},
                                Field{"CursorColor", "cursorColor", str(c.ChartCursor.CursorColor)},
                            })},
          Field{"ChartScrollbar", "chartScrollbar",
                Value::record(
                    "ChartScrollbar",
                    {
                        Field{"Enabled", "enabled", Value::boolean(c.ChartScrollbar.Enabled)},
                    })},
          Field{"TrendLines", "trendLines", Value::bytes(c.TrendLines)},
          Field{"Graphs", "graphs",
                listOf(c.Graphs, "[]Graph", [](const Graph& g) { return toValue(g); })},
          Field{"Guides", "guides", Value::bytes(c.Guides)},
          Field{"ValueAxes", "valueAxes",
                listOf(c.ValueAxes, "[]ValueAxes", [](const ValueAxes& a) { return toValue(a); })},
          Field{"AllLabels", "allLabels", Value::bytes(c.AllLabels)},
          Field{"Balloon", "balloon", Value::bytes(c.Balloon)},
          Field{"Titles", "titles",
                listOf(c.Titles, "[]ChartTitle", [](const ChartTitle& t) { return toValue(t); })},
          Field{"Data", "dataProvider",
                listOf(c.Data, "[]DataProvider", [](const DataProvider& d) { return toValue(d); })},
      });
}

}  // namespace view
