// The overview's forecast (how long the credit lasts and until when) and its usage
// insights, worked out from the balance reply the page already has. Every figure is
// left out when the reply lacks what it needs: nothing is made up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/records.hpp"
#include "util/record.hpp"
#include "view/i18n.hpp"

namespace view {

struct Forecast {
  bool NoCredit = false;   // neither money nor energy left: the page shows what to do
  bool Estimated = false;  // days worked out here from recent use, not sent by the backend
  std::int64_t Days = -1;  // -1: not known
  std::string Until;       // "2026-12-23", for the page's <time> element; empty: not known
  std::string Sentence;    // "About 6 days left, until Tuesday 23 December"
  std::string Credit;      // "$12.40, 62 kWh": the kinds of credit the reply carries
  std::string Note;        // how an estimate was made
};

// One figure of the insights: its label and its value in the page's language.
struct Insight {
  std::string Key;  // stable name for themes and tests: "month", "lastMonth", ...
  std::string Label;
  std::string Value;
};

struct Money {
  std::string pre, post;  // the backend's currency symbol before or after the amount
};

// Days of use the estimate averages when the backend sends no days left.
inline constexpr int kEstimateDays = 14;

Forecast makeForecast(const backend::APIResponse& reply, CivilDate today, const Language& lang,
                      const Money& money);

std::vector<Insight> makeInsights(const backend::APIResponse& reply, CivilDate today,
                                  const Language& lang, const Money& money);

}  // namespace view

#define M(m) PORTAL_MEMBER(view::Forecast, m)
template <>
struct util::Description<view::Forecast> {
  static constexpr std::string_view name = "Forecast";
  static constexpr bool wireKeys = false;
  static constexpr auto members =
      std::tuple{M(NoCredit), M(Estimated), M(Days), M(Until), M(Sentence), M(Credit), M(Note)};
};
#undef M

#define M(m) PORTAL_MEMBER(view::Insight, m)
template <>
struct util::Description<view::Insight> {
  static constexpr std::string_view name = "Insight";
  static constexpr bool wireKeys = false;
  static constexpr auto members = std::tuple{M(Key), M(Label), M(Value)};
};
#undef M
