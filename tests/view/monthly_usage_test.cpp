// The overview's monthly view: months from the reply's monthly records and their chart.
#include <gtest/gtest.h>

#include "view/chart.hpp"
#include "view/funcs.hpp"

namespace {

// Arguments follow the member order of the record: time stamp, created text, watt-hours.
backend::UsageMTH month(std::int64_t ts, std::string created, double wh) {
  return backend::UsageMTH{ts, std::move(created), wh};
}

// Flattens the months to "month|label|watt-hours;" so that one string comparison covers order,
// labels and sums. An absent result reads "none", while a present but empty one would give an
// empty string, so the two cannot be confused. The cast drops any fraction of a watt-hour.
std::string describe(const std::optional<std::vector<view::MonthlyUsage>>& months) {
  if (!months) return "none";
  std::string out;
  for (const auto& m : *months)
    out += m.Month + "|" + m.Label + "|" + std::to_string(static_cast<long long>(m.UsageDiff)) + ";";
  return out;
}

TEST(MonthlyUsage, MonthsComeOldestFirstWithTheirLabels) {
  struct Case {
    const char* name;
    std::optional<std::vector<backend::UsageMTH>> in;
    const char* want;
  };
  // An empty list and a list with nothing usable both have to give an absent result. The time
  // stamp 1702000000 falls on 8 December and still counts for 2023-12; 1000 and 500 in the same
  // month become 1500. Without a positive time stamp the created text must hold a real year and
  // month, so month 13, year 0000 and "soon" are dropped.
  const Case cases[] = {
      {"absent", std::nullopt, "none"},
      {"empty", std::vector<backend::UsageMTH>{}, "none"},
      {"latest first in the reply",
       std::vector{month(1701388800, "", 300000),   // 2023-12-01 UTC
                   month(1698796800, "", 250000),   // 2023-11-01
                   month(1704067200, "", 100000)},  // 2024-01-01
       "2023-11|Nov 2023|250000;2023-12|Dec 2023|300000;2024-01|Jan 2024|100000;"},
      {"a time stamp inside the month", std::vector{month(1702000000, "", 5)},
       "2023-12|Dec 2023|5;"},
      {"two records of one month are added up",
       std::vector{month(1701388800, "", 1000), month(1701400000, "", 500)},
       "2023-12|Dec 2023|1500;"},
      {"no time stamp: the created text",
       std::vector{month(0, "2024-02-01 00:00:00", 7), month(0, "2023-09", 9)},
       // British English, as the pages' dates: "Sept".
       "2023-09|Sept 2023|9;2024-02|Feb 2024|7;"},
      {"records without a usable date are left out",
       std::vector{month(0, "", 1), month(0, "2024-13-01", 2), month(-5, "soon", 3),
                   month(0, "0000-05", 4), month(1704067200, "", 6)},
       "2024-01|Jan 2024|6;"},
      {"nothing usable", std::vector{month(0, "", 1)}, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(view::monthlyUsage(c.in)), c.want) << c.name;
  // The month still running is marked, so its smaller figure does not read as a drop.
  EXPECT_EQ(describe(view::monthlyUsage(
                std::vector{month(1701388800, "", 300000), month(1704067200, "", 100000)},
                "2024-01")),
            "2023-12|Dec 2023|300000;2024-01|Jan 2024 (so far)|100000;");
}

TEST(MonthlyUsage, ChartHasOneColumnPerMonthInKilowattHours) {
  // Given latest first; the chart takes over the order that monthlyUsage has already put right.
  auto months = view::monthlyUsage(
      std::vector{month(1701388800, "", 300500), month(1698796800, "", 250000)});
  ASSERT_TRUE(months);
  auto chart = view::getMonthlyUsageChart(*months);
  ASSERT_TRUE(chart.Data);
  ASSERT_EQ(chart.Data->size(), 2u);
  EXPECT_EQ((*chart.Data)[0].Date, "Nov 2023");
  EXPECT_DOUBLE_EQ((*chart.Data)[0].KWH, 250.0);
  EXPECT_EQ((*chart.Data)[1].Date, "Dec 2023");
  // 300500 watt-hours divided by 1000.
  EXPECT_DOUBLE_EQ((*chart.Data)[1].KWH, 300.5);
  EXPECT_EQ(chart.AccessibleTitle, "Monthly Energy Usage");
  // The categories are labels such as "Nov 2023", not dates in the daily chart's YYYY-MM-DD
  // format, so the chart must not try to parse them.
  EXPECT_FALSE(chart.CategoryAxis.ParseDates);
  // It looks like the daily chart in everything but its data and title.
  std::vector<backend::UsageDay> none;
  // No days are needed here, because the type, graphs and titles are filled in even without data.
  auto daily = view::getUsageChart(none);
  EXPECT_EQ(daily.AccessibleTitle, "Recent Energy Usage");
  EXPECT_EQ(chart.Type, daily.Type);
  EXPECT_EQ(chart.Graphs->size(), daily.Graphs->size());
  EXPECT_EQ((*chart.Titles)[0].Text, "Monthly Energy Usage");
  EXPECT_EQ((*daily.Titles)[0].Text, "Recent Energy Usage");
}

TEST(TransactionTypes, KnownCodesInWordsOthersAsSent) {
  EXPECT_EQ(view::transactionTypeName("CC"), "Card payment");
  EXPECT_EQ(view::transactionTypeName("PC"), "Voucher");
  // Codes are matched with their exact case, and an unknown or empty code is handed back
  // unchanged.
  EXPECT_EQ(view::transactionTypeName("cc"), "cc");
  EXPECT_EQ(view::transactionTypeName("Refund"), "Refund");
  EXPECT_EQ(view::transactionTypeName(""), "");
}

}  // namespace
