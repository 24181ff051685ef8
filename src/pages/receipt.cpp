// A printable receipt of one transaction from the history, for a customer whose text
// message with the token is gone.
#include <charconv>
#include <optional>
#include <cstdint>
#include <string>

#include "backend/backend.hpp"
#include "http/message.hpp"
#include "pages/auth.hpp"
#include "pages/handlers.hpp"
#include "pages/outcome.hpp"
#include "pages/page_builder.hpp"
#include "pages/request_log.hpp"
#include "view/i18n.hpp"

namespace pages {
namespace {

// A transaction number as the history links write it: digits only.
std::optional<std::int64_t> parseNumber(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return out;
}

}  // namespace

Outcome receiptHandler(const Context& app, http::Request& r, const User& user) {
  logRequest(r);
  const auto notFound = [&r]() -> Outcome {
    logNotFound(r);
    return PlainError{"404 page not found", 404};
  };
  auto number = parseNumber(r.formValue("transaction"));
  if (!number) return notFound();
  // The customer's own history, asked with the customer's own credentials: a number
  // that is not in it (another account's, or none) is not found.
  auto reply = callAsUser(app, r, user, {{"mode", "history"}, {"account", user.Account}});
  if (!reply) return reply.error();
  const backend::Transaction* found = nullptr;
  if (reply->Transactions)
    for (const auto& t : *reply->Transactions)
      if (t.Transaction == *number) {
        found = &t;
        break;
      }
  if (!found) return notFound();

  view::Items items = pageItems(app);
  items.Com = reply->Com;
  std::tie(items.PreMoney, items.PostMoney) = getMoneySymbols(app, user);
  view::Receipt receipt;
  receipt.Date = found->Timestamp;
  receipt.Transaction = found->Transaction;
  receipt.Amount =
      view::formatMoney(view::currentLanguage(), found->Amount, items.PreMoney, items.PostMoney);
  receipt.Units = found->Units;
  receipt.Token = found->STSToken;
  receipt.Account = user.Account;
  receipt.Meter = found->SerialNumber;
  receipt.Type = found->Type;
  items.Receipt = std::move(receipt);
  return Show{user.Portal, makePage(std::move(items), true)};
}

}  // namespace pages
