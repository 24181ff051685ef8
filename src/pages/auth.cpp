/*
 * Ties a request's session to a customer and makes backend calls with that customer's stored
 * credentials. checkAuth decodes the session's "user" object and refuses sessions marked as
 * revoked; the mark is raised by revokeSession under the identifier that identifySession put in
 * the session. mustSignIn builds the redirect for a visitor who isn't signed in. callAsUser sends
 * one call and passes its reply to replyAsUser, which yields either the response or the answer the
 * page should send instead.
 */
#include "pages/auth.hpp"

#include <boost/json.hpp>
#include <chrono>

#include "core/log.hpp"
#include "core/log_format.hpp"
#include "metrics/metrics.hpp"
#include "pages/context.hpp"
#include "pages/messages.hpp"
#include "pages/remember.hpp"
#include "session/session.hpp"
#include "util/crypto.hpp"
#include "util/hex.hpp"
#include "view/text_forms.hpp"

namespace pages {
namespace {

namespace json = boost::json;

constexpr std::string_view kNoUser = "no valid user information found";
constexpr std::string_view kSessionID = "sessionID";

// Both the writer, revokeSession, and the reader, checkAuth, build the store key here; if they
// differed, revocations would go unnoticed.
std::string revokedKey(std::string_view id) {
  return "revoked:" + std::string(id);
}

// A read error, a missing entry and an empty text all come back as nullopt, so callers see just
// "no identifier".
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

// The member names must match those decodeUser looks up, since a name it doesn't find is silently
// left empty. The password is included because callBackend sends it with each call.
std::string encodeUser(const User& u) {
  json::object o;
  o["Portal"] = u.Portal;
  o["Login"] = u.Login;
  o["Account"] = u.Account;
  o["Password"] = u.Password;
  o["SerialNumber"] = u.SerialNumber;
  return json::serialize(o);
}

// Strict about types but lenient about absence: {"Login":"ann","Account":null} gives Login "ann"
// and empty other fields, while {"Login":5} is an error. Unknown members are ignored.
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

// Checks in order: the session entry can be read, it exists, it decodes, it has a login, and the
// session isn't revoked. The store is asked last, so requests that fail earlier cost no lookup.
SignedIn checkAuth(const Context& app, http::Request& r) {
  auto stored = session::of(r).getObject("user");
  if (!stored) return std::unexpected(NotSignedIn{stored.error(), {}});
  if (!stored->has_value()) return std::unexpected(NotSignedIn{std::string(kNoUser), {}});
  auto decoded = decodeUser(**stored);
  if (!decoded) return std::unexpected(NotSignedIn{decoded.error(), {}});
  User u = std::move(*decoded);
  // The one refusal that hands the decoded user along, so the caller can still see its other
  // fields.
  if (u.Login.empty()) return std::unexpected(NotSignedIn{std::string(kNoUser), std::move(u)});
  // Without an identifier a session cannot be revoked: refused when the setting asks.
  auto id = sessionID(r);
  // With no identifier the session passes unless RequireSessionID is set; with one, the store
  // decides.
  if ((!id && app.settings.RequireSessionID) || (id && app.store->raised(revokedKey(*id)))) {
    // The session is emptied and its token renewed so the refused sign-in isn't carried further.
    // Their results are ignored because the request is refused either way.
    auto& s = session::of(r);
    (void)s.clear();
    (void)s.renewToken();
    return std::unexpected(NotSignedIn{std::string(kNoUser), {}});
  }
  core::setRequestPortal(core::logSafe(u.Portal));
  return u;
}

// 16 random bytes become 32 hex characters. Without random bytes nothing is stored and the error
// is returned. A session that never went through here can't be revoked by revokeSession.
std::expected<void, std::string> identifySession(http::Request& r) {
  auto bytes = util::randomBytes(16);
  if (!bytes) return std::unexpected(std::string("no random bytes for a session identifier"));
  return session::of(r).putObject(kSessionID, util::encodeHex(*bytes));
}

// Has to run while the session still holds its identifier; without one it does nothing.
void revokeSession(const Context& app, http::Request& r) {
  auto id = sessionID(r);
  if (!id) return;
  // Rounded up so the mark covers the session's remaining life: 1.2 s left gives 2 s, where
  // truncating would give 1 s and leave a gap.
  auto left = std::chrono::ceil<std::chrono::seconds>(
      std::chrono::nanoseconds(session::of(r).deadlineNanos() - app.sessions.nowNanos()));
  if (left.count() <= 0) return;  // expired anyway
  app.store->raise(revokedKey(*id), left);
  metrics::countRevocation();
}

Outcome mustSignIn(http::Request& r) {
  rememberDestination(r);
  return redirectWith("/", keys::loginMessage, N_("you must login to access this page"),
                      LogNote{"error", "unauthenticated access to " + core::logSafe(r.path)});
}

backend::Reply callBackend(const Context& app, const User& user, const backend::Params& params) {
  return app.backend->sendAPIRequest(user.Portal, user.Account, user.Password, params);
}

// Returns the raw replies, failures included; unlike callAsUser it doesn't turn them into page
// answers.
std::vector<backend::Reply> callBackendAll(const Context& app, const User& user,
                                           std::span<const backend::Params> calls) {
  return app.backend->sendAPIRequests(user.Portal, user.Account, user.Password, calls);
}

// Seconds a customer is asked to wait when the backend had no room for the call.
constexpr int kBusyRetryAfterSeconds = 5;

// Gives nullopt for any other kind of error, so the caller goes on with its usual handling.
std::optional<PlainError> busyAnswer(const backend::BackendError& err) {
  if (err.kind != backend::BackendError::Kind::Busy) return std::nullopt;
  return PlainError{.text =
                        "503 Service Unavailable: the account service is busy. Please try "
                        "again in a few seconds.",
                    .status = 503,
                    .headers = {{"Retry-After", std::to_string(kBusyRetryAfterSeconds)}}};
}

OrAnswer<backend::APIResponse> callAsUser(const Context& app, http::Request& r, const User& user,
                                          const backend::Params& params) {
  return replyAsUser(app, r, callBackend(app, user, params));
}

// The order matters. A busy backend is answered first with a 503 and never reaches keepSession;
// next, an answer from keepSession takes precedence; only what remains is logged here and sent as
// a plain error.
OrAnswer<backend::APIResponse> replyAsUser(const Context& app, http::Request& r,
                                           backend::Reply reply) {
  if (!reply) {
    if (auto busy = busyAnswer(reply.error())) return std::unexpected(std::move(*busy));
    if (auto kept = keepSession(app, r, reply.error()); !kept) return std::unexpected(kept.error());
    core::logHandler("error", core::logSafe(reply.error().text));
    return std::unexpected(PlainError{reply.error().text});
  }
  return std::move(*reply);
}

}  // namespace pages
