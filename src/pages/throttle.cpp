/*
 * Keeps a failure count per portal and account by reserving a slot when an attempt starts and
 * giving it back unless the attempt turns out to be a refusal. The constructor hashes both names
 * into a store key, increments the counter there and notes whether the limit is passed, which
 * allowed() then acts on. An empty key_ means that no slot is held, so the destructor has nothing
 * to return.
 */
#include "pages/throttle.hpp"

#include <algorithm>
#include <span>

#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "pages/context.hpp"
#include "pages/messages.hpp"
#include "util/crypto.hpp"
#include "util/hex.hpp"
#include "view/text_forms.hpp"

namespace pages {
namespace {

bool isControl(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20 without
  // this cast.
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

// The account as the backend would read it as a Basic user name: libcurl ends it at a
// NUL, the backend at the first ':', and a backend may well drop other control bytes.
// Every such spelling shares the plain account's budget.
std::string_view backendUser(std::string_view account) {
  auto end = std::ranges::find_if(account, [](char c) { return c == ':' || isControl(c); });
  // "123:4" gives "123"; with no such byte, end is the end of the name and all of it stays.
  return account.substr(0, static_cast<std::size_t>(end - account.begin()));
}

// The store sees neither the account number nor its length: a hash of both names.
std::string failureKey(std::string_view portal, std::string_view account) {
  std::string input(portal);
  // The separator keeps pairs apart: without it "ab" with "c" and "a" with "bc" would share one
  // key.
  input.push_back('\0');
  input.append(backendUser(account));
  auto digest = util::sha256(input);
  return "fail:" + util::encodeHex(std::span(digest).first<16>());
}

}  // namespace

Attempt::Attempt(const Context& app, std::string_view portal, std::string_view account)
    : app_(app), portal_(portal), account_(account) {
  const auto& cfg = app.settings;
  // Leaving here keeps key_ empty and over_ false, so allowed() lets the attempt through. A limit
  // of 0 or less turns throttling off.
  if (cfg.LoginAttempts <= 0 || !cfg.Portals.contains(portal_)) return;
  key_ = failureKey(portal, account);
  auto count = app.store->increment(key_, std::chrono::seconds(cfg.LoginWindow));
  // The count includes this attempt: with a limit of 5, a value of 5 goes on and 6 is refused.
  over_ = count.value > cfg.LoginAttempts;
  left_ = count.expiresIn;
}

Attempt::~Attempt() {
  if (!key_.empty()) app_.store->decrement(key_);
}

OrAnswer<> Attempt::allowed(std::string_view messageKey, std::string_view target,
                            std::string (*message)(long)) {
  if (!over_) return {};
  // Rounds up: 60 seconds give 1 minute and 61 give 2. Zero seconds would give 0, which the next
  // line lifts to 1.
  long minutes = static_cast<long>((left_.count() + 59) / 60);
  if (minutes < 1) minutes = 1;
  core::logHandler("warn", "too many failed attempts for portal " + core::logSafe(portal_) +
                               " account " + core::logSafe(maskAccount(account_)) +
                               ": refused for " + std::to_string(minutes) + " more minutes");
  metrics::countThrottled(portal_);
  return std::unexpected(redirectWith(std::string(target), messageKey,
                                      (message ? message : throttleMessage)(minutes)));
}

void Attempt::count() {
  // Without a key the destructor skips its decrement, so the constructor's increment stands.
  key_.clear();
}

void Attempt::clear() {
  if (key_.empty()) return;
  app_.store->remove(key_);
  // Otherwise the destructor would decrement the counter that was just removed.
  key_.clear();
}

bool basicCredentialsOK(std::string_view user, std::string_view password) {
  return user.find(':') == std::string_view::npos && std::ranges::none_of(user, isControl) &&
         std::ranges::none_of(password, isControl);
}

long statusOf(const backend::BackendError& err) {
  return err.kind == backend::BackendError::Kind::Status ? err.status : 0;
}

std::string throttleMessage(long minutes) {
  return view::compose(view::texts::kSignInThrottle, minutes);
}

std::string accountThrottleMessage(long minutes) {
  return view::compose(view::texts::kAccountThrottle, minutes);
}

std::string maskAccount(std::string_view account) {
  std::string out(account);
  // Written as i + 2 because size() - 2 would wrap around for names under two characters. "123456"
  // becomes "****56", and "12" is masked whole by the next line.
  for (std::size_t i = 0; i + 2 < out.size(); ++i) out[i] = '*';
  if (out.size() <= 2) out.assign(out.size(), '*');
  return out;
}

}  // namespace pages
