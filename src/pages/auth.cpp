#include "pages/auth.hpp"

#include <openssl/rand.h>

#include <boost/json.hpp>
#include <chrono>

#include "core/log.hpp"
#include "core/log_format.hpp"
#include "metrics/metrics.hpp"
#include "pages/messages.hpp"
#include "pages/remember.hpp"
#include "session/session.hpp"
#include "pages/context.hpp"

namespace pages {
namespace {

namespace json = boost::json;

constexpr std::string_view kNoUser = "no valid user information found";
constexpr std::string_view kSessionID = "sessionID";

std::string revokedKey(std::string_view id) {
  return "revoked:" + std::string(id);
}

std::optional<std::string> sessionID(http::Request& r) {
  auto stored = session::of(r).getObject(kSessionID);
  if (!stored || !stored->has_value() || (*stored)->empty()) return std::nullopt;
  return **stored;
}

// Passwords are whatever the customer typed, so the reader must accept any bytes.
json::parse_options byteOptions() {
  json::parse_options opt;
  opt.allow_invalid_utf8 = true;
  return opt;
}

}  // namespace

std::string encodeUser(const User& u) {
  json::object o;
  o["Portal"] = u.Portal;
  o["Login"] = u.Login;
  o["Account"] = u.Account;
  o["Password"] = u.Password;
  o["SerialNumber"] = u.SerialNumber;
  return json::serialize(o);
}

std::expected<User, std::string> decodeUser(std::string_view bytes) {
  std::error_code ec;
  json::value v = json::parse(bytes, ec, {}, byteOptions());
  if (ec) return std::unexpected("decoding session user: " + ec.message());
  const json::object* o = v.if_object();
  if (o == nullptr) return std::unexpected(std::string("decoding session user: not an object"));
  User u;
  for (auto [name, field] : {std::pair{"Portal", &u.Portal}, std::pair{"Login", &u.Login},
                             std::pair{"Account", &u.Account}, std::pair{"Password", &u.Password},
                             std::pair{"SerialNumber", &u.SerialNumber}}) {
    const json::value* member = o->if_contains(name);
    if (member == nullptr || member->is_null()) continue;
    const json::string* s = member->if_string();
    if (s == nullptr) {
      return std::unexpected("decoding session user: field " + std::string(name) +
                             " is not a text");
    }
    field->assign(s->data(), s->size());
  }
  return u;
}

std::pair<User, std::optional<std::string>> checkAuth(const Context& app, http::Request& r) {
  User u;
  auto stored = session::of(r).getObject("user");
  if (!stored) return {u, stored.error()};
  if (!stored->has_value()) return {u, std::string(kNoUser)};
  auto decoded = decodeUser(**stored);
  if (!decoded) return {u, decoded.error()};
  u = std::move(*decoded);
  if (u.Login.empty()) return {u, std::string(kNoUser)};
  // Without an identifier a session cannot be revoked: refused when the setting asks.
  auto id = sessionID(r);
  if ((!id && app.settings.RequireSessionID) || (id && app.store->raised(revokedKey(*id)))) {
    auto& s = session::of(r);
    (void)s.clear();
    (void)s.renewToken();
    return {User{}, std::string(kNoUser)};
  }
  core::setRequestPortal(core::logSafe(u.Portal));
  return {u, std::nullopt};
}

std::expected<void, std::string> identifySession(http::Request& r) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    return std::unexpected(std::string("no random bytes for a session identifier"));
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(hex[b >> 4]);
    id.push_back(hex[b & 15]);
  }
  return session::of(r).putObject(kSessionID, std::move(id));
}

void revokeSession(const Context& app, http::Request& r) {
  auto id = sessionID(r);
  if (!id) return;
  auto left = std::chrono::ceil<std::chrono::seconds>(
      std::chrono::nanoseconds(session::of(r).deadlineNanos() - app.sessions.nowNanos()));
  if (left.count() <= 0) return;  // expired anyway
  app.store->raise(revokedKey(*id), left);
  metrics::countRevocation();
}

std::optional<User> requireUser(const Context& app, http::ResponseWriter& w, http::Request& r) {
  auto [user, err] = checkAuth(app, r);
  if (!err) return std::move(user);
  if (!storeMessage(w, r, "loginMessage", "you must login to access this page")) {
    return std::nullopt;
  }
  rememberDestination(r);
  core::logHandler("error", "unauthenticated access to " + core::logSafe(r.path));
  http::redirect(w, r, "/", 303);
  return std::nullopt;
}

backend::Reply callBackend(const Context& app, const User& user, const backend::Params& params) {
  return app.backend.sendAPIRequest(user.Portal, user.Account, user.Password, params);
}

std::vector<backend::Reply> callBackendAll(const Context& app, const User& user,
                                           std::span<const backend::Params> calls) {
  return app.backend.sendAPIRequests(user.Portal, user.Account, user.Password, calls);
}

// Seconds a customer is asked to wait when the backend had no room for the call.
constexpr int kBusyRetryAfterSeconds = 5;

bool answerBackendBusy(http::ResponseWriter& w, const backend::BackendError& err) {
  if (err.kind != backend::BackendError::Kind::Busy) return false;
  w.header().set("Retry-After", std::to_string(kBusyRetryAfterSeconds));
  http::error(w,
              "503 Service Unavailable: the account service is busy. Please try again in a "
              "few seconds.",
              503);
  return true;
}

std::optional<backend::APIResponse> callAsUser(const Context& app, http::ResponseWriter& w,
                                               http::Request& r, const User& user,
                                               const backend::Params& params) {
  return replyAsUser(app, w, r, callBackend(app, user, params));
}

std::optional<backend::APIResponse> replyAsUser(const Context& app, http::ResponseWriter& w,
                                                http::Request& r, backend::Reply reply) {
  if (!reply) {
    if (answerBackendBusy(w, reply.error())) return std::nullopt;
    if (endRefusedSession(app, w, r, reply.error())) return std::nullopt;
    core::logHandler("error", core::logSafe(reply.error().text));
    http::error(w, reply.error().text, 500);
    return std::nullopt;
  }
  return std::move(*reply);
}

}  // namespace pages
