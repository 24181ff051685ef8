// The account's transactions and daily usage as spreadsheet files.
#include <chrono>
#include <ctime>
#include <string>

#include "backend/backend.hpp"
#include "pages/handlers.hpp"
#include "pages/request_log.hpp"
#include "view/csv.hpp"

namespace pages {
namespace {

// The portal's local date: what the customer calls today.
std::string today(const Context& app) {
  std::time_t now = std::chrono::system_clock::to_time_t(app.clock->wall());
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

Download csv(std::string name, std::string body) {
  return Download{std::move(name), "text/csv; charset=utf-8", std::move(body)};
}

}  // namespace

Outcome transactionsDownloadHandler(const Context& app, http::Request& r, const User& user) {
  logRequest(r);
  // The history page's operation: the fullest list the backend gives.
  auto reply = callAsUser(app, r, user, {{"mode", "history"}, {"account", user.Account}});
  if (!reply) return reply.error();
  return csv(view::downloadName("transactions", user.Account, today(app)),
             view::transactionsCSV(reply->Transactions));
}

Outcome usageDownloadHandler(const Context& app, http::Request& r, const User& user) {
  logRequest(r);
  auto reply = callAsUser(app, r, user,
                          {{"mode", "balance"}, {"submode", "detail"}, {"account", user.Account}});
  if (!reply) return reply.error();
  return csv(view::downloadName("usage", user.Account, today(app)),
             view::usageCSV(reply->UsageDay));
}

}  // namespace pages
