// The account's transactions and daily usage as spreadsheet files.
#include <chrono>
#include <ctime>
#include <string>

#include "backend/client.hpp"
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

void sendCSV(http::ResponseWriter& w, const std::string& name, const std::string& body) {
  w.header().set("Content-Type", "text/csv; charset=utf-8");
  w.header().set("Content-Disposition", "attachment; filename=\"" + name + "\"");
  w.writeHeader(200);
  w.write(body);
}

}  // namespace

void transactionsDownloadHandler(const Context& app, http::ResponseWriter& w, http::Request& r) {
  auto user = requireUser(app, w, r);
  if (!user) return;
  logRequest(r);
  // The history page's operation: the fullest list the backend gives.
  auto reply = callAsUser(app, w, r, *user, {{"mode", "history"}, {"account", user->Account}});
  if (!reply) return;
  sendCSV(w, view::downloadName("transactions", user->Account, today(app)),
          view::transactionsCSV(reply->Transactions));
}

void usageDownloadHandler(const Context& app, http::ResponseWriter& w, http::Request& r) {
  auto user = requireUser(app, w, r);
  if (!user) return;
  logRequest(r);
  auto reply = callAsUser(
      app, w, r, *user, {{"mode", "balance"}, {"submode", "detail"}, {"account", user->Account}});
  if (!reply) return;
  sendCSV(w, view::downloadName("usage", user->Account, today(app)),
          view::usageCSV(reply->UsageDay));
}

}  // namespace pages
