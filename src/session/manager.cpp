/*
 * Runs a handler with a session loaded from the request's cookie, then sends the session back as a
 * new cookie. serve reads and decodes the cookie or starts an empty session, binds it to the
 * request while the handler runs, and afterwards encodes whatever the handler left. The written
 * flag, shared with Session, ensures that a session already destroyed is not issued again.
 */
#include "session/manager.hpp"

#include <algorithm>
#include <memory>

#include "core/log.hpp"
#include "session/payload.hpp"

namespace session {
namespace {

constexpr std::string_view kInternalError = "Internal Server Error";

std::int64_t toNanos(std::chrono::seconds d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// Clears the request's pointer to a session that lives on the layer's stack.
struct SessionBinding {
  http::Request& r;
  SessionBinding(http::Request& req, Session& s) : r(req) { r.session = &s; }
  // Runs on an exception too, so the request does not keep a pointer to a session that is gone.
  ~SessionBinding() { r.session = nullptr; }
  SessionBinding(const SessionBinding&) = delete;
  SessionBinding& operator=(const SessionBinding&) = delete;
};

}  // namespace

Manager::Manager(CookieStore store, std::chrono::seconds idle, std::chrono::seconds lifetime,
                 ManagerOptions options)
    : store_(std::move(store)), idle_(idle), lifetime_(lifetime), options_(std::move(options)) {}

http::Handler Manager::wrap(http::Handler next) const {
  // The copy is shared by the lambda's copies and outlives the Manager that wrap was called on;
  // sessions point to it.
  auto self = std::make_shared<Manager>(*this);
  return [self, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    self->serve(next, w, r);
  };
}

std::int64_t Manager::nowNanos() const {
  auto now = options_.clock ? options_.clock() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
}

std::string Manager::cookieHeader(std::string_view token) const {
  std::string out;
  // The fixed parts take at most 41 characters: 1 for the equals sign, 32 for the attributes and 8
  // for Secure.
  out.reserve(options_.cookieName.size() + token.size() + 48);
  out.append(options_.cookieName).append("=").append(token);
  out.append("; Path=/; HttpOnly; SameSite=Lax");
  if (options_.secure) out.append("; Secure");
  return out;
}

std::string Manager::deletingCookieHeader() const {
  std::string out = options_.cookieName;
  // Path matches cookieHeader's, since a browser replaces a cookie only when its name, domain and
  // path agree.
  out.append("=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; HttpOnly; SameSite=Lax");
  if (options_.secure) out.append("; Secure");
  return out;
}

std::expected<std::string, std::string> Manager::buildCookie(const Session& s) const {
  std::int64_t expiry = s.deadline_;
  // Idle time never extends the deadline: with 10 minutes left and an idle limit of 30, the token
  // expires in 10.
  if (idle_.count() != 0) expiry = std::min(expiry, nowNanos() + toNanos(idle_));
  auto token = store_.encode(options_.cookieName, encodePayload(s.data_, s.deadline_), expiry);
  if (!token) return std::unexpected(std::move(token.error()));
  return cookieHeader(*token);
}

void Manager::serve(const http::Handler& next, http::ResponseWriter& w, http::Request& r) {
  Session s;
  s.manager_ = this;
  std::int64_t now = nowNanos();
  bool loaded = false;
  if (auto value = readCookie(r.headers, options_.cookieName); value && !value->empty()) {
    if (auto payload = store_.decode(options_.cookieName, *value, now)) {
      auto decoded = decodePayload(*payload);
      // A token that fails to decode just starts a new session, but a verified one with an
      // unreadable payload ends the request with a 500.
      if (!decoded) {
        core::logLine(decoded.error());
        http::error(w, kInternalError, 500);
        return;
      }
      s.data_ = std::move(decoded->data);
      s.deadline_ = decoded->deadline;
      loaded = true;
    }
  }
  if (!loaded) s.deadline_ = now + toNanos(lifetime_);

  {
    SessionBinding binding(r, s);
    next(w, r);
  }
  if (w.abandoned()) return;

  // Taken only after the handler returns, because Session's own methods lock the same
  // non-recursive mutex.
  std::lock_guard lock(s.mu_);
  // Without an idle timeout an untouched session needs no new cookie.
  if (s.written_ || (!s.modified_ && idle_.count() == 0)) return;
  auto cookie = buildCookie(s);
  if (!cookie) {
    core::logLine(cookie.error());
    w.resetAnswer();
    http::error(w, kInternalError, 500);
    return;
  }
  w.header().add("Set-Cookie", std::move(*cookie));
  s.written_ = true;
}

}  // namespace session
