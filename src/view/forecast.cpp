/*
 * Turns one balance reply into display-ready text: a forecast of how long the credit lasts and a
 * list of usage insights. Both public functions start from the reply alone and can be called in
 * either order. They share usageByDate, whose date-ordered map lets them find a period with
 * lower_bound and walk the newest days from the end. Sentences go through the language's
 * translation and fill, numbers through its formatters, so no later step has to translate them.
 */
#include "view/forecast.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace view {
namespace {

std::string isoDate(CivilDate d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// The threshold looks at the value before rounding: 0.4 gives "0.4 kWh", 12.6 gives "13 kWh".
std::string energy(const Language& lang, double kwh) {
  // Whole kilowatt-hours read best; small amounts keep a decimal so they do not show as 0.
  return formatNumber(lang, kwh, std::fabs(kwh) < 10 ? 1 : 0) + " kWh";
}

// Daily use by date, in kWh; a date sent twice is added up.
std::map<CivilDate, double> usageByDate(const backend::APIResponse& reply) {
  std::map<CivilDate, double> days;
  // A reply without daily figures gives an empty map, which callers treat as no days known.
  if (!reply.UsageDay) return days;
  for (const auto& d : *reply.UsageDay) {
    // Records whose date does not parse are skipped. A new date starts at 0, which is what makes
    // adding up repeated dates work.
    if (auto date = parseDate(d.Timestamp2)) days[*date] += d.UsageDiff / 1000.0;
  }
  return days;
}

// Steps back one day from the first of the next month, so leap years need no rule here: for
// February 2024 it is 1 March minus one day, 29.
int daysInMonth(int year, int month) {
  CivilDate next = month == 12 ? CivilDate{year + 1, 1, 1} : CivilDate{year, month + 1, 1};
  return addDays(next, -1).day;
}

// The value before must not be zero; callers check that it is positive. The sign is put on by hand
// and the number formatted without one: 80 against 100 is a change of -20, shown as a minus sign
// and "20 %".
std::string percent(const Language& lang, double now, double before) {
  double change = (now - before) / before * 100.0;
  std::string sign = change > 0.05 ? "+" : (change < -0.05 ? "\u2212" : "");
  return sign + formatNumber(lang, std::fabs(change), 0) + "\u00a0%";
}

}  // namespace

// Days comes from the backend if it sent any, else from recent use, else stays -1, and then
// Sentence and Until stay empty while Credit is still filled.
Forecast makeForecast(const backend::APIResponse& reply, CivilDate today, const Language& lang,
                      const Money& money) {
  Forecast f;
  bool hasMoney = reply.Wallet > 0;
  bool hasEnergy = reply.UnitWallet > 0;
  if (!hasMoney && !hasEnergy) {
    f.NoCredit = true;
    f.Days = 0;
    f.Sentence = lang.t("No credit left");
    return f;
  }
  std::vector<std::string> parts;
  if (hasMoney) parts.push_back(formatMoney(lang, reply.Wallet, money.pre, money.post));
  if (hasEnergy) parts.push_back(energy(lang, reply.UnitWallet));
  // The early return above guarantees at least one part, so parts[0] exists.
  f.Credit = parts.size() == 2 ? parts[0] + ", " + parts[1] : parts[0];

  if (reply.ESTREMDays > 0) {
    f.Days = reply.ESTREMDays;
  } else if (hasEnergy) {
    // A backend without days left (or with none while credit remains): the last
    // two weeks' average use, when there is any.
    auto days = usageByDate(reply);
    double sum = 0;
    int n = 0;
    // Walks back from the newest date and counts dates that have figures, so a gap in the data
    // does not pull the average down.
    for (auto it = days.rbegin(); it != days.rend() && n < kEstimateDays; ++it, ++n)
      sum += it->second;
    // A sum of zero would make the division below meaningless, so Days then stays unknown.
    if (n > 0 && sum > 0) {
      // 62 kWh left and 140 kWh used over 14 days is 10 a day: 6.2, rounded down to 6 days.
      f.Days = static_cast<std::int64_t>(std::floor(reply.UnitWallet / (sum / n)));
      f.Estimated = true;
      f.Note = fill(lang.tn("Estimated from your average use over the last {n} day.",
                            "Estimated from your average use over the last {n} days.", n),
                    {{"n", std::to_string(n)}});
    }
  }
  // Credit remains here, since the case without any has returned; zero comes from rounding down an
  // estimate below one day.
  if (f.Days == 0) {
    f.Sentence = lang.t("Less than a day left");
    f.Until = isoDate(today);
  } else if (f.Days > 0) {
    CivilDate until = addDays(today, f.Days);
    f.Until = isoDate(until);
    f.Sentence = fill(lang.tn("About {days} day left, until {date}",
                              "About {days} days left, until {date}", f.Days),
                      {{"days", formatNumber(lang, static_cast<double>(f.Days), 0)},
                       {"date", formatDayName(lang, until)}});
  }
  return f;
}

// Appends each figure on its own, in display order, when its data is there. The month's total and
// day count from the first step are reused by the later ones.
std::vector<Insight> makeInsights(const backend::APIResponse& reply, CivilDate today,
                                  const Language& lang, const Money& money) {
  std::vector<Insight> out;
  auto days = usageByDate(reply);

  // This month so far, from the daily figures up to today.
  CivilDate first{today.year, today.month, 1};
  double month = 0;
  int monthDays = 0;
  // monthDays counts dates with figures, not calendar days, so it is the right divisor for a daily
  // average.
  for (auto it = days.lower_bound(first); it != days.end() && it->first <= today; ++it) {
    month += it->second;
    ++monthDays;
  }
  if (monthDays > 0)
    out.push_back({"month", lang.t("This month so far"), energy(lang, month)});

  // The same days of last month, when the daily figures reach back to its first day.
  CivilDate lastFirst = today.month == 1 ? CivilDate{today.year - 1, 12, 1}
                                         : CivilDate{today.year, today.month - 1, 1};
  // Cut to the length of last month: on 31 March the comparison ends on the last day of February.
  CivilDate lastEnd{lastFirst.year, lastFirst.month,
                    std::min(today.day, daysInMonth(lastFirst.year, lastFirst.month))};
  if (monthDays > 0 && !days.empty() && days.begin()->first <= lastFirst) {
    double last = 0;
    for (auto it = days.lower_bound(lastFirst); it != days.end() && it->first <= lastEnd; ++it)
      last += it->second;
    if (last > 0)
      out.push_back({"lastMonth", lang.t("Against the same days of last month"),
                     percent(lang, month, last) + " (" + energy(lang, last) + ")"});
  }

  // The same month last year, per day: that month is whole, this one is not yet.
  if (monthDays > 0 && reply.UsageMTH) {
    double lastYear = 0;
    bool found = false;
    for (const auto& m : *reply.UsageMTH) {
      if (m.Timestamp <= 0) continue;
      // Whole days since 1970 in UTC: 1735689600 / 86400 is 20089, which is 1 January 2025.
      CivilDate d = addDays(CivilDate{1970, 1, 1}, m.Timestamp / 86400);
      if (d.year == today.year - 1 && d.month == today.month) {
        lastYear += m.UsageDiff / 1000.0;
        found = true;
      }
    }
    if (found && lastYear > 0) {
      // 60 kWh over 10 days is 6 a day; 310 kWh over a 31-day month is 10 a day, so the change is
      // -40 percent.
      double perDayNow = month / monthDays;
      double perDayThen = lastYear / daysInMonth(today.year - 1, today.month);
      out.push_back(
          {"lastYear",
           fill(lang.t("Against {month}, per day"),
                {{"month", formatMonth(lang, today.year - 1, today.month)}}),
           percent(lang, perDayNow, perDayThen) + " (" +
               fill(lang.t("{energy} a day"), {{"energy", energy(lang, perDayThen)}}) + ")"});
    }
  }

  // The average of the daily figures within the last 30 days.
  CivilDate from = addDays(today, -29);
  double recent = 0;
  int recentDays = 0;
  for (auto it = days.lower_bound(from); it != days.end() && it->first <= today; ++it) {
    recent += it->second;
    ++recentDays;
  }
  if (recentDays > 0)
    out.push_back({"average",
                   fill(lang.tn("Average per day, last {n} day", "Average per day, last {n} days",
                                recentDays),
                        {{"n", std::to_string(recentDays)}}),
                   energy(lang, recent / recentDays)});

  // The price paid: amount over units of the card payments and vouchers.
  double paid = 0, units = 0;
  if (reply.Transactions)
    for (const auto& t : *reply.Transactions)
      if ((t.Type == "CC" || t.Type == "PC") && t.Amount > 0 && t.Units > 0) {
        // Totals are summed before dividing, so large purchases weigh more: 10 for 40 units and 30
        // for 160 give 40 / 200 = 0.20, not the mean of the two prices.
        paid += t.Amount;
        units += t.Units;
      }
  if (units > 0) {
    double price = paid / units;
    out.push_back({"price", lang.t("Price you paid per kWh"),
                   formatMoney(lang, price, money.pre, money.post)});
    if (monthDays > 0)
      out.push_back({"monthCost", lang.t("This month so far at that price"),
                     formatMoney(lang, month * price, money.pre, money.post)});
  }
  return out;
}

}  // namespace view
