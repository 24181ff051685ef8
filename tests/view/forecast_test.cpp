// The overview's forecast and insights: the sentences and figures each kind of reply
// gives, in English (the German forms are in i18n_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "view/forecast.hpp"

namespace {

using backend::APIResponse;
using view::CivilDate;

// A default Language has no catalog and gives the English texts themselves.
const view::Language en{};
// The first text goes before the amount and the second after it, so 12.4 is shown as $12.40.
const view::Money dollars{"$", ""};

// The time stamp stays 0, so whatever the tests below expect by date has to come from the date
// text. Energy is in watt-hours, while the sentences show kWh.
backend::UsageDay day(std::string date, double wh) {
  return backend::UsageDay{0, std::move(date), "", wh};
}

// Daily use of `wh` on each of the `n` days up to and including `last`.
std::vector<backend::UsageDay> days(CivilDate last, int n, double wh) {
  std::vector<backend::UsageDay> out;
  for (int i = 0; i < n; ++i) {
    // Counts back from the last day, so the list is newest first; addDays takes care of month and
    // year ends.
    CivilDate d = view::addDays(last, -i);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    out.push_back(day(text, wh));
  }
  return out;
}

// Only the credit and the days are set. An estDays of 0 stands for a reply that names no days, and
// UsageDay stays absent until a test fills it.
APIResponse credit(float wallet, double units, std::int16_t estDays) {
  APIResponse r;
  r.Wallet = wallet;
  r.UnitWallet = units;
  r.ESTREMDays = estDays;
  return r;
}

// Today is fixed so that the weekdays and dates can be written out. The sentence leaves out the
// year even when the day falls in the next one; only Until carries it.
TEST(Forecast, SentencesForEachKindOfReply) {
  const CivilDate today{2026, 12, 17};  // a Thursday
  struct Case {
    const char* name;
    APIResponse reply;
    bool noCredit, estimated;
    std::int64_t days;
    const char* sentence;
    const char* credit;
    const char* until;
  };
  APIResponse noEst = credit(12.4f, 62, 0);
  // 62 kWh at 10 kWh a day is 6.2 days, shown as 6. There are more days here than the 14 the
  // estimate uses.
  noEst.UsageDay = days(today, 20, 10000);  // 10 kWh a day
  APIResponse noEstFewDays = credit(0, 62, 0);
  // The average is taken over the three days present: 62 / 20 is 3.1, so 3 days. Spreading the
  // same 60 kWh over 14 days would give 14 instead.
  noEstFewDays.UsageDay = days(today, 3, 20000);  // three days only, 20 kWh a day
  APIResponse noEstNoUse = credit(12.4f, 62, 0);
  // An average of zero cannot be divided by, so the result is Days -1 with no sentence, which
  // means unknown and not empty.
  noEstNoUse.UsageDay = days(today, 5, 0);
  // Money is not turned into energy: with no units and no days sent, the recent use alone gives no
  // forecast.
  APIResponse moneyOnlyNoEst = credit(12.4f, 0, 0);
  moneyOnlyNoEst.UsageDay = days(today, 20, 10000);
  // The credit text leaves out a part that is zero. 4.25 is an exact tie and must go up to 4.3,
  // while 15.5 is shown without decimals as 16. In the negative credit row the 5 days sent are
  // ignored, because having no credit is decided first.
  const Case cases[] = {
      {"days sent", credit(12.4f, 62, 6), false, false, 6,
       "About 6 days left, until Wednesday, 23 December", "$12.40, 62 kWh", "2026-12-23"},
      {"one day", credit(1.5f, 4.25, 1), false, false, 1,
       "About 1 day left, until Friday, 18 December", "$1.50, 4.3 kWh", "2026-12-18"},
      {"days into the next year", credit(120, 900, 20), false, false, 20,
       "About 20 days left, until Wednesday, 6 January", "$120.00, 900 kWh", "2027-01-06"},
      {"estimate over the last 14 days", noEst, false, true, 6,
       "About 6 days left, until Wednesday, 23 December", "$12.40, 62 kWh", "2026-12-23"},
      {"estimate from the days there are", noEstFewDays, false, true, 3,
       "About 3 days left, until Sunday, 20 December", "62 kWh", "2026-12-20"},
      {"no use to estimate from", noEstNoUse, false, false, -1, "", "$12.40, 62 kWh", ""},
      {"money only, no days: nothing to divide", moneyOnlyNoEst, false, false, -1, "",
       "$12.40", ""},
      {"money only with days", credit(8, 0, 2), false, false, 2,
       "About 2 days left, until Saturday, 19 December", "$8.00", "2026-12-19"},
      {"energy only", credit(0, 15.5, 3), false, false, 3,
       "About 3 days left, until Sunday, 20 December", "16 kWh", "2026-12-20"},
      {"zero credit", credit(0, 0, 0), true, false, 0, "No credit left", "", ""},
      {"negative credit", credit(-4.5f, -2, 5), true, false, 0, "No credit left", "", ""},
      {"negative days with credit", credit(3, 0, -2), false, false, -1, "", "$3.00", ""},
  };
  for (const auto& c : cases) {
    view::Forecast f = view::makeForecast(c.reply, today, en, dollars);
    EXPECT_EQ(f.NoCredit, c.noCredit) << c.name;
    EXPECT_EQ(f.Estimated, c.estimated) << c.name;
    EXPECT_EQ(f.Days, c.days) << c.name;
    EXPECT_EQ(f.Sentence, c.sentence) << c.name;
    EXPECT_EQ(f.Credit, c.credit) << c.name;
    EXPECT_EQ(f.Until, c.until) << c.name;
    // The note belongs to estimates alone: it must be there when the days were worked out from use
    // and empty when they were sent or are unknown.
    EXPECT_EQ(f.Note.empty(), !c.estimated) << c.name;
  }
  EXPECT_EQ(view::makeForecast(noEst, today, en, dollars).Note,
            "Estimated from your average use over the last 14 days.");
  // Fewer than a whole day of credit at the recent rate.
  APIResponse lastHours = credit(0, 5, 0);
  // 5 kWh at 10 kWh a day is half a day, and the fraction is dropped. Days is then 0 as it is with
  // no credit, so callers must tell the two apart by NoCredit.
  lastHours.UsageDay = days(today, 14, 10000);
  auto f = view::makeForecast(lastHours, today, en, dollars);
  EXPECT_EQ(f.Days, 0);
  EXPECT_EQ(f.Sentence, "Less than a day left");
  EXPECT_FALSE(f.NoCredit);
  // The symbol after the amount, as some utilities print it.
  EXPECT_EQ(view::makeForecast(credit(1234.5f, 0, 9), today, en, {"", "€"}).Credit,
            "1,234.50\u00a0€");
}

// The day the forecast counts from is the server's local date, not UTC's.
TEST(Forecast, CountsFromTheLocalDateAtTheDaysEdge) {
  const char* old = std::getenv("TZ");
  // The text is copied before the first setenv, which may overwrite what getenv pointed to.
  // Afterwards the old pointer serves only to tell whether TZ was set.
  std::string saved = old ? old : "";
  // 2026-12-17 23:30 UTC: still the 17th in UTC, already the 18th in Berlin, and the
  // 17th in New York.
  const std::int64_t at = 1797550200;
  // The same moment is 00:30 on the 18th in Berlin and 13:30 on the 18th in Kiritimati, 14 hours
  // ahead of UTC. Six days more then end on the 24th instead of the 23rd.
  struct Case {
    const char* tz;
    CivilDate date;
    const char* until;
  } cases[] = {{"UTC", {2026, 12, 17}, "2026-12-23"},
               {"Europe/Berlin", {2026, 12, 18}, "2026-12-24"},
               {"America/New_York", {2026, 12, 17}, "2026-12-23"},
               {"Pacific/Kiritimati", {2026, 12, 18}, "2026-12-24"}};
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    // The C library takes up a changed TZ through tzset, so it follows each setenv.
    tzset();
    CivilDate d = view::localDate(at);
    EXPECT_EQ(d, c.date) << c.tz;
    EXPECT_EQ(view::makeForecast(credit(5, 30, 6), d, en, dollars).Until, c.until) << c.tz;
  }
  // A minute earlier it is the 17th in Berlin too.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 1801 seconds earlier is 22:59:59 UTC, which is 23:59:59 in Berlin, the last second of the
  // 17th.
  EXPECT_EQ(view::localDate(at - 1801), (CivilDate{2026, 12, 17}));
  // TZ is process-wide, so later tests would inherit Berlin. A variable that was not set is
  // removed again, since an empty TZ is not the same as none.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// One line for each insight, so a single comparison checks keys, labels, values, their order and
// that nothing extra was added. An empty list gives an empty text.
std::string describe(const std::vector<view::Insight>& in) {
  std::string out;
  for (const auto& i : in) out += i.Key + ": " + i.Label + " = " + i.Value + "\n";
  return out;
}

// Steps from 1970-01-01 a day at a time, adding 86400 for each, so the stamp is midnight UTC
// whatever TZ is: 1970-01-03 gives 172800. A date before 1970 would give 0.
backend::UsageMTH monthRecord(CivilDate first, double wh) {
  std::int64_t unix = 0;
  for (CivilDate d{1970, 1, 1}; d < first; d = view::addDays(d, 1)) unix += 86400;
  return backend::UsageMTH{unix, "", wh};
}

backend::Transaction purchase(std::string type, float amount, double units) {
  backend::Transaction t;
  t.Type = std::move(type);
  t.Amount = amount;
  t.Units = units;
  return t;
}

TEST(Insights, FiguresOnlyWhereTheDataIsThere) {
  const CivilDate today{2026, 12, 10};
  // 70 days up to today: 10 kWh a day in December, 8 kWh a day before.
  std::vector<backend::UsageDay> full;
  // Index 0 is 10 December and index 10 is 30 November; the slices below rely on this. This month
  // is 10 x 10 = 100 kWh, the first ten days of November are 80, and the last 30 days are (100 +
  // 20 x 8) / 30 = 8.7 a day.
  for (int i = 0; i < 70; ++i) {
    CivilDate d = view::addDays(today, -i);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    full.push_back(day(text, d.month == 12 ? 10000 : 8000));
  }
  APIResponse all;
  all.UsageDay = full;
  // December 2025 is 248 kWh over 31 days, 8 a day, against 10 a day so far this year: +25 %.
  // Comparing per day lets a running month stand beside a whole one.
  all.UsageMTH = std::vector{monthRecord({2025, 12, 1}, 248000),  // 8 kWh a day
                             monthRecord({2026, 11, 1}, 240000)};
  // The price is (20 + 10) / (80 + 40) = 0.25. Counting the arrears would raise it to 80 / 120,
  // about 0.67.
  all.Transactions = std::vector{purchase("CC", 20, 80), purchase("PC", 10, 40),
                                 purchase("CC", 0, 0),   // failed, nothing bought
                                 purchase("AR", 50, 0)};  // arrears: no units
  struct Case {
    const char* name;
    APIResponse reply;
    const char* want;
  };
  APIResponse noPayments = all;
  noPayments.Transactions = std::vector{purchase("AR", 5, 0)};
  APIResponse noMonths = all;
  noMonths.UsageMTH.reset();
  APIResponse lastYearEmpty = all;
  // A percentage against zero has no value, so the line must be left out, not shown as 0.
  lastYearEmpty.UsageMTH = std::vector{monthRecord({2025, 12, 1}, 0)};
  APIResponse shortHistory = all;
  // Twelve days reach back to 29 November, so the first ten days of November are absent and that
  // comparison goes. The average is (100 + 16) / 12 = 9.7 and its label names the 12 days.
  shortHistory.UsageDay = std::vector<backend::UsageDay>(full.begin(), full.begin() + 12);
  APIResponse nothingThisMonth = all;
  // Sixty days remain, yet the average names 20: the 30-day window still ends today, and only 11
  // to 30 November fall inside it. With no use this month its cost goes too, while the price
  // stays.
  nothingThisMonth.UsageDay = std::vector<backend::UsageDay>(full.begin() + 10, full.end());
  APIResponse unordered = all;
  std::reverse(unordered.UsageDay->begin(), unordered.UsageDay->end());
  // The table below keeps a pointer into this string, so it must stay alive and unchanged until
  // the loop has run.
  const std::string allWant =
      "month: This month so far = 100 kWh\n"
      "lastMonth: Against the same days of last month = +25\u00a0% (80 kWh)\n"
      "lastYear: Against December 2025, per day = +25\u00a0% (8.0 kWh a day)\n"
      "average: Average per day, last 30 days = 8.7 kWh\n"
      "price: Price you paid per kWh = $0.25\n"
      "monthCost: This month so far at that price = $25.00\n";
  const Case cases[] = {
      {"everything", all, allWant.c_str()},
      {"days in any order", unordered, allWant.c_str()},
      {"no payments to price from", noPayments,
       "month: This month so far = 100 kWh\n"
       "lastMonth: Against the same days of last month = +25\u00a0% (80 kWh)\n"
       "lastYear: Against December 2025, per day = +25\u00a0% (8.0 kWh a day)\n"
       "average: Average per day, last 30 days = 8.7 kWh\n"},
      {"months missing", noMonths,
       "month: This month so far = 100 kWh\n"
       "lastMonth: Against the same days of last month = +25\u00a0% (80 kWh)\n"
       "average: Average per day, last 30 days = 8.7 kWh\n"
       "price: Price you paid per kWh = $0.25\n"
       "monthCost: This month so far at that price = $25.00\n"},
      {"a month with no use last year", lastYearEmpty,
       "month: This month so far = 100 kWh\n"
       "lastMonth: Against the same days of last month = +25\u00a0% (80 kWh)\n"
       "average: Average per day, last 30 days = 8.7 kWh\n"
       "price: Price you paid per kWh = $0.25\n"
       "monthCost: This month so far at that price = $25.00\n"},
      {"days not reaching back to last month", shortHistory,
       "month: This month so far = 100 kWh\n"
       "lastYear: Against December 2025, per day = +25\u00a0% (8.0 kWh a day)\n"
       "average: Average per day, last 12 days = 9.7 kWh\n"
       "price: Price you paid per kWh = $0.25\n"
       "monthCost: This month so far at that price = $25.00\n"},
      {"no days of this month", nothingThisMonth,
       "average: Average per day, last 20 days = 8.0 kWh\n"
       "price: Price you paid per kWh = $0.25\n"},
      {"empty reply", APIResponse{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(view::makeInsights(c.reply, today, en, dollars)), c.want) << c.name;
}

TEST(Insights, SameDaysOfAShorterLastMonth) {
  // 31 March against February: February's 28 days, not a day more.
  const CivilDate today{2026, 3, 31};
  APIResponse r;
  // UsageDay is an optional, so it needs a value before push_back can reach the list.
  r.UsageDay.emplace();
  for (CivilDate d{2026, 2, 1}; d <= today; d = view::addDays(d, 1)) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    r.UsageDay->push_back(day(text, 1000));
  }
  auto in = view::makeInsights(r, today, en, dollars);
  // Stops the test here if lines are absent, since the checks below index the list.
  ASSERT_GE(in.size(), 2u);
  EXPECT_EQ(in[0].Value, "31 kWh");
  EXPECT_EQ(in[1].Key, "lastMonth");
  // 31 against 28 is 1.107, shown as +11 %. Running on into 1 March to match 31 days would make
  // the two sides overlap.
  EXPECT_EQ(in[1].Value, "+11\u00a0% (28 kWh)");
}

}  // namespace
