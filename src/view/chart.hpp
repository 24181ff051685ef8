// The usage chart configuration written into the overview page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/records.hpp"
#include "tmpl/value.hpp"
#include "util/record.hpp"
#include "view/i18n.hpp"

namespace view {

struct CategoryAxis {
  std::string GridPosition;
  bool ParseDates = false;
};
struct ChartCursor {
  bool Enabled = false;
  std::string CursorColor;
};
struct ChartScrollbar {
  bool Enabled = false;
};
struct Graph {
  float ColumnWidth = 0;
  std::int8_t CornerRadiusTop = 0;
  std::int8_t DashLength = 0;
  float FillAlphas = 0;
  std::string ID;
  float LineAlpha = 0;
  std::string Title;
  std::string Type;
  std::string ValueField;
};
struct ValueAxes {
  std::string ID;
  std::string Title;
};
struct ChartTitle {
  std::string ID;
  std::int16_t Size = 0;
  std::string Text;
};
struct DataProvider {
  std::string Date;
  double KWH = 0;
};

struct UsageChart {
  std::string Type;
  std::string CategoryField;
  std::int8_t ColumnSpacing = 0;
  std::string DataDateFormat;
  std::int16_t AutoMarginOffset = 0;
  std::int16_t MarginRight = 0;
  std::int16_t MarginTop = 0;
  std::string AccessibleTitle;
  std::int8_t StartDuration = 0;
  std::int16_t FontSize = 0;
  std::string Theme;
  view::CategoryAxis CategoryAxis;
  view::ChartCursor ChartCursor;
  view::ChartScrollbar ChartScrollbar;
  std::optional<std::string> TrendLines;  // byte sequences; nullopt = absent
  std::optional<std::vector<Graph>> Graphs;
  std::optional<std::string> Guides;
  std::optional<std::vector<view::ValueAxes>> ValueAxes;
  std::optional<std::string> AllLabels;
  std::optional<std::string> Balloon;
  std::optional<std::vector<ChartTitle>> Titles;
  std::optional<std::vector<DataProvider>> Data;
};

// One month of energy use, for the overview's monthly view.
struct MonthlyUsage {
  std::string Month;     // "2026-03"
  std::string Label;     // "Mar 2026", "März 2026": in the page's language
  double UsageDiff = 0;  // watt-hours
};

// The reply's monthly records, one per month (records of the same month added up),
// oldest first. A record's month comes from its Timestamp (Unix seconds, UTC), or from
// a "YYYY-MM..." Created text when the time stamp is missing; a record with neither is
// left out. nullopt when no record remains. The month equal to currentMonth ("YYYY-MM")
// is labelled as partial: "Dec 2026 (so far)". Labels are in lang.
std::optional<std::vector<MonthlyUsage>> monthlyUsage(
    const std::optional<std::vector<backend::UsageMTH>>& records,
    std::string_view currentMonth = {}, const Language& lang = currentLanguage());

// The monthly chart, in the daily chart's configuration format, one column per month,
// its title in lang.
UsageChart getMonthlyUsageChart(const std::vector<MonthlyUsage>& months,
                                const Language& lang = currentLanguage());

// Usage records as a sortable sequence: Less compares Timestamp (strict, signed), Swap
// exchanges whole records.
struct ByDate {
  std::vector<backend::UsageDay>& days;
  std::size_t Len() const { return days.size(); }
  bool Less(std::size_t i, std::size_t j) const { return days[i].Timestamp < days[j].Timestamp; }
  void Swap(std::size_t i, std::size_t j) { std::swap(days[i], days[j]); }
};

// Sorts in place into ascending ByDate order; not stable.
void sortByDate(ByDate data);

// Sorts r by ascending Timestamp (the ByDate order) and builds the chart from it.
UsageChart getUsageChart(std::vector<backend::UsageDay>& r);

tmpl::Value toValue(const UsageChart& c);

}  // namespace view

template <>
struct util::Description<view::MonthlyUsage> {
  static constexpr std::string_view name = "MonthlyUsage";
  static constexpr bool wireKeys = false;
  static constexpr auto members = std::tuple{PORTAL_MEMBER(view::MonthlyUsage, Month),
                                             PORTAL_MEMBER(view::MonthlyUsage, Label),
                                             PORTAL_MEMBER(view::MonthlyUsage, UsageDiff)};
};
