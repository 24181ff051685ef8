/*
 * Implements the operations handlers use on their session. Each one locks the mutex, and those
 * that change data are refused once the session is written. Changes stay in memory and set the
 * modified flag; Manager::serve reads that flag after the handler returns and decides whether to
 * issue a cookie. destroy is the exception, as it produces its cookie value itself.
 */
#include "session/session.hpp"

#include <cstdio>
#include <cstdlib>

#include "session/manager.hpp"
#include "util/base64.hpp"

namespace session {
namespace {

constexpr std::string_view kWritten = "session is already written";
constexpr std::string_view kUnmanaged = "session is not attached to a session manager";

}  // namespace

std::expected<void, std::string> Session::putString(std::string_view key, std::string value) {
  std::lock_guard lock(mu_);
  if (written_) return std::unexpected(std::string(kWritten));
  // Replaces an earlier value under the key, even one stored as bytes.
  data_.insert_or_assign(std::string(key), std::move(value));
  modified_ = true;
  return {};
}

std::expected<std::string, std::string> Session::popString(std::string_view key) {
  std::lock_guard lock(mu_);
  if (written_) return std::unexpected(std::string(kWritten));
  auto it = data_.find(key);
  // Leaves the modified flag alone, so looking for an absent key does not by itself cause a new
  // cookie.
  if (it == data_.end()) return std::string();
  auto* text = std::get_if<std::string>(&it->second);
  if (text == nullptr) {
    return std::unexpected("session value \"" + std::string(key) + "\" is not a text");
  }
  // The text is moved out before the erase, which destroys the element it lives in.
  std::string out = std::move(*text);
  data_.erase(it);
  modified_ = true;
  return out;
}

std::expected<void, std::string> Session::putObject(std::string_view key, std::string bytes) {
  std::lock_guard lock(mu_);
  if (written_) return std::unexpected(std::string(kWritten));
  data_.insert_or_assign(std::string(key), Bytes{std::move(bytes)});
  modified_ = true;
  return {};
}

// Has no written check, since reading changes nothing; after destroy it simply finds no key.
std::expected<std::optional<std::string>, std::string> Session::getObject(
    std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::optional<std::string>();
  if (const auto* bytes = std::get_if<Bytes>(&it->second)) return bytes->data;
  // What a cookie brings back: the base64 text the bytes were stored as.
  auto decoded = util::decodeBase64(std::get<std::string>(it->second));
  if (!decoded) {
    return std::unexpected("session value \"" + std::string(key) + "\" is not an encoded object");
  }
  return decoded;
}

// Restarts the lifetime from now and keeps the data. No token is made here; marking the session
// modified gets the new deadline into a cookie even without an idle timeout.
std::expected<void, std::string> Session::renewToken() {
  std::lock_guard lock(mu_);
  if (written_) return std::unexpected(std::string(kWritten));
  if (manager_ == nullptr) return std::unexpected(std::string(kUnmanaged));
  deadline_ = manager_->nowNanos() +
              std::chrono::duration_cast<std::chrono::nanoseconds>(manager_->lifetime()).count();
  modified_ = true;
  return {};
}

std::expected<void, std::string> Session::destroy(http::ResponseWriter& w) {
  // The other overload takes and releases the lock itself, so this one must not hold it during the
  // call.
  auto cookie = destroy();
  if (!cookie) return std::unexpected(cookie.error());
  w.header().add("Set-Cookie", std::move(*cookie));
  return {};
}

std::expected<std::string, std::string> Session::destroy() {
  std::lock_guard lock(mu_);
  if (written_) return std::unexpected(std::string(kWritten));
  if (manager_ == nullptr) return std::unexpected(std::string(kUnmanaged));
  data_.clear();
  modified_ = true;
  // Stops serve from adding a fresh session cookie after the deleting one, and makes later changes
  // fail.
  written_ = true;
  return manager_->deletingCookieHeader();
}

std::expected<void, std::string> Session::clear() {
  std::lock_guard lock(mu_);
  if (written_) return std::unexpected(std::string(kWritten));
  // Clearing an already empty session is no change, so without an idle timeout it causes no
  // cookie.
  if (!data_.empty()) {
    data_.clear();
    modified_ = true;
  }
  return {};
}

// The reference is valid only while the handler runs: the session lives on the stack of
// Manager::serve, which unbinds it afterwards.
Session& of(http::Request& r) {
  if (r.session == nullptr) {
    // A handler reached without the session layer: a wiring fault, not a request fault.
    std::fputs("session::of: request has no session (handler not wrapped by the session layer)\n",
               stderr);
    std::abort();
  }
  return *r.session;
}

}  // namespace session
