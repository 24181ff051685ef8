// The session layer: wraps a handler so that each request gets its session from the
// cookie and each answer carries the re-issued cookie.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "session/codec.hpp"
#include "session/session.hpp"

namespace session {

struct ManagerOptions {
  // Takes part in the signature: renaming it invalidates every issued cookie.
  std::string cookieName = "portal_session";
  // Adds Secure to the cookie, for deployments where browsers reach the portal by HTTPS.
  bool secure = false;
  Clock clock;  // empty: the system clock
};

class Manager {
 public:
  Manager(CookieStore store, std::chrono::seconds idle, std::chrono::seconds lifetime,
          ManagerOptions options = {});

  // The returned handler keeps its own copy of the manager.
  http::Handler wrap(http::Handler next) const;

  // "NAME=TOKEN; Path=/; HttpOnly; SameSite=Lax[; Secure]".
  std::string cookieHeader(std::string_view token) const;
  // The value that makes the browser drop the cookie.
  std::string deletingCookieHeader() const;

  std::int64_t nowNanos() const;
  std::chrono::seconds lifetime() const { return lifetime_; }
  const std::string& cookieName() const { return options_.cookieName; }

 private:
  void serve(const http::Handler& next, http::ResponseWriter& w, http::Request& r);
  // Encodes the session into the Set-Cookie value.
  std::expected<std::string, std::string> buildCookie(const Session& s) const;

  CookieStore store_;
  std::chrono::seconds idle_;
  std::chrono::seconds lifetime_;
  ManagerOptions options_;
};

// The value of the first cookie called name in the request's Cookie fields, read the
// way browsers send them (blanks around pairs tolerated, one pair of quotes removed);
// nullopt when there is none.
std::optional<std::string> readCookie(const http::Headers& headers, std::string_view name);

}  // namespace session
