#include "pages/throttle.hpp"

#include <openssl/evp.h>

#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "pages/messages.hpp"
#include "pages/context.hpp"

namespace pages {
namespace {

// The store sees neither the account number nor its length: a hash of both names.
std::string failureKey(std::string_view portal, std::string_view account) {
  std::string input(portal);
  input.push_back('\0');
  input.append(account);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string key = "fail:";
  for (unsigned i = 0; i < 16 && i < length; ++i) {
    key.push_back(hex[digest[i] >> 4]);
    key.push_back(hex[digest[i] & 15]);
  }
  return key;
}

}  // namespace

std::string throttleMessage(long minutes) {
  return "Too many failed sign-in attempts for this account. Please try again in " +
         std::to_string(minutes) + (minutes == 1 ? " minute." : " minutes.");
}

std::string maskAccount(std::string_view account) {
  std::string out(account);
  for (std::size_t i = 0; i + 2 < out.size(); ++i) out[i] = '*';
  if (out.size() <= 2) out.assign(out.size(), '*');
  return out;
}

bool refuseWhenThrottled(const Context& app, http::ResponseWriter& w, http::Request& r,
                         std::string_view portal, std::string_view account,
                         std::string_view messageKey) {
  const auto& cfg = app.settings;
  if (cfg.LoginAttempts <= 0) return false;
  auto count = app.store->read(failureKey(portal, account));
  if (count.value < cfg.LoginAttempts) return false;
  long minutes = static_cast<long>((count.expiresIn.count() + 59) / 60);
  if (minutes < 1) minutes = 1;
  core::logHandler("warn", "too many failed attempts for portal " + core::logSafe(portal) +
                               " account " + core::logSafe(maskAccount(account)) +
                               ": refused for " + std::to_string(minutes) + " more minutes");
  metrics::countThrottled(portal);
  if (!storeMessage(w, r, messageKey, throttleMessage(minutes))) return true;
  http::redirect(w, r, "/", 303);
  return true;
}

void countFailure(const Context& app, std::string_view portal, std::string_view account) {
  if (app.settings.LoginAttempts <= 0) return;
  app.store->increment(failureKey(portal, account),
                       std::chrono::seconds(app.settings.LoginWindow));
}

void clearFailures(const Context& app, std::string_view portal, std::string_view account) {
  if (app.settings.LoginAttempts <= 0) return;
  app.store->remove(failureKey(portal, account));
}

}  // namespace pages
