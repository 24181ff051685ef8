#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "backend/backend.hpp"
#include "core/log.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/page_builder.hpp"
#include "pages/remember.hpp"
#include "pages/request_log.hpp"
#include "view/chart.hpp"
#include "view/forecast.hpp"
#include "pages/language.hpp"

namespace pages {
namespace {

backend::Params balanceDetail(const User& user) {
  return {{"mode", "balance"}, {"submode", "detail"}, {"account", user.Account}};
}

// "YYYY-MM" of today, in the portal's local time.
std::string currentMonth() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m", &local);
  return text;
}

// The last three transactions that carry a token, for a customer whose text message
// with the token is gone.
std::optional<std::vector<backend::Transaction>> recentTokens(
    const std::optional<std::vector<backend::Transaction>>& transactions) {
  if (!transactions) return std::nullopt;
  std::vector<backend::Transaction> latest = *transactions;
  // Time stamps are "YYYY-MM-DD hh:mm:ss": their text order is their time order.
  std::stable_sort(latest.begin(), latest.end(),
                   [](const auto& a, const auto& b) { return a.Timestamp > b.Timestamp; });
  std::vector<backend::Transaction> out;
  for (const auto& t : latest) {
    if (t.STSToken.empty()) continue;
    out.push_back(t);
    if (out.size() == 3) break;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

bool lowCredit(const backend::APIResponse& reply, std::int64_t lowCreditDays) {
  // Credit of neither kind left counts too: some meters keep money, others units.
  return reply.ESTREMDays <= lowCreditDays || (reply.Wallet <= 0 && reply.UnitWallet <= 0);
}

std::pair<std::string, std::string> getMoneySymbols(const Context& app, const User& user) {
  return moneySymbolsOf(callBackend(app, user, balanceDetail(user)));
}

// The symbols from getMoneySymbols' reply, had already.
std::pair<std::string, std::string> moneySymbolsOf(const backend::Reply& reply) {
  if (!reply) {
    core::logHandler("error", core::logSafe(reply.error().text));
    return {};
  }
  return moneySymbols(*reply);
}

std::pair<std::string, std::string> moneySymbols(const backend::APIResponse& reply) {
  if (reply.MNYPlace == "R") return {std::string(), reply.MNYSymbol};
  return {reply.MNYSymbol, std::string()};
}

Outcome overviewHandler(const Context& app, http::Request& r, const User& user) {
  logRequest(r);

  // The detail and getMoneySymbols' call, sent together: one round trip.
  const std::array<backend::Params, 2> calls{balanceDetail(user), balanceDetail(user)};
  auto replies = callBackendAll(app, user, calls);
  auto reply = replyAsUser(app, r, std::move(replies[0]));
  if (!reply) return reply.error();

  view::Items items = pageItems(app);
  items.KWHCredit = reply->UnitWallet;
  items.ESTDays = reply->ESTREMDays;
  items.CurrencyWallet = reply->Wallet;
  items.UnitWallet = reply->UnitWallet;
  // Backends report arrears with either sign; the page shows the amount owed.
  items.ArrearsOwed = std::fabs(reply->ArrearsBalance);
  items.Name = reply->Name;
  items.LocAddress1 = reply->LocAddress1;
  items.LocAddress2 = reply->LocAddress2;
  items.Account = reply->Account;
  items.SerialNumber = reply->SerialNumber;
  items.Com = reply->Com;
  items.Transactions = reply->Transactions;

  std::vector<backend::UsageDay> days = reply->UsageDay.value_or(std::vector<backend::UsageDay>{});
  // The list keeps the reply's order; only the chart sorts (its own copy).
  for (const auto& day : days) {
    if (!items.Usage) items.Usage.emplace();
    items.Usage->push_back(
        view::DailyUsage{.Timestamp = day.Timestamp2, .UsageDiff = day.UsageDiff});
  }
  items.Chart = view::getUsageChart(days);
  view::Language lang = pageLanguage(app, r, user.Portal);
  items.MonthlyUsage = view::monthlyUsage(reply->UsageMTH, currentMonth(), lang);
  if (items.MonthlyUsage)
    items.MonthlyChart = view::getMonthlyUsageChart(*items.MonthlyUsage, lang);
  items.LowCredit = lowCredit(*reply, app.settings.LowCreditDays);

  std::tie(items.PreMoney, items.PostMoney) = moneySymbolsOf(replies[1]);
  items.LocName = reply->LocName;
  items.Contract = reply->Contract;

  view::Money money{items.PreMoney, items.PostMoney};
  view::CivilDate today = view::localDate(static_cast<std::int64_t>(std::time(nullptr)));
  items.Forecast = view::makeForecast(*reply, today, lang, money);
  items.Insights = view::makeInsights(*reply, today, lang, money);
  items.RecentTokens = recentTokens(reply->Transactions);

  items.Voucher = takeVoucherReceipt(r);
  std::string message = takeMessage(r, keys::overviewMessage);
  if (!message.empty()) core::logHandler("debug", core::logSafe(message));
  return Show{user.Portal, makePage(std::move(items), true, std::move(message))};
}

}  // namespace pages
