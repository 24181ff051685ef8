#include "pages/throttle.hpp"

#include <openssl/evp.h>

#include "core/config.hpp"
#include "core/log.hpp"
#include "pages/messages.hpp"
#include "store/store.hpp"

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

bool refuseWhenThrottled(http::ResponseWriter& w, http::Request& r, std::string_view portal,
                         std::string_view account, std::string_view messageKey) {
  const auto& cfg = core::cfg;
  if (cfg.LoginAttempts <= 0) return false;
  auto count = store::shared()->read(failureKey(portal, account));
  if (count.value < cfg.LoginAttempts) return false;
  long minutes = static_cast<long>((count.expiresIn.count() + 59) / 60);
  if (minutes < 1) minutes = 1;
  core::logHandler("warn", "too many failed attempts for portal " + core::logSafe(portal) +
                               " account " + core::logSafe(maskAccount(account)) +
                               ": refused for " + std::to_string(minutes) + " more minutes");
  if (!storeMessage(w, r, messageKey, throttleMessage(minutes))) return true;
  http::redirect(w, r, "/", 303);
  return true;
}

void countFailure(std::string_view portal, std::string_view account) {
  if (core::cfg.LoginAttempts <= 0) return;
  store::shared()->increment(failureKey(portal, account),
                             std::chrono::seconds(core::cfg.LoginWindow));
}

void clearFailures(std::string_view portal, std::string_view account) {
  if (core::cfg.LoginAttempts <= 0) return;
  store::shared()->remove(failureKey(portal, account));
}

}  // namespace pages
