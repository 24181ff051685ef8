// The signed-in customer, the access guard and the access rule of the account pages.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/backend.hpp"
#include "http/message.hpp"
#include "pages/outcome.hpp"

namespace pages {

struct Context;

// Kept in the session under "user"; carries the backend credentials of every call.
struct User {
  std::string Portal;
  std::string Login;
  std::string Account;
  std::string Password;
  std::string SerialNumber;
};

// The session encoding of a User: a small JSON object that reads back byte for byte.
std::string encodeUser(const User& u);
std::expected<User, std::string> decodeUser(std::string_view bytes);

// Why the session holds no signed-in customer, and the user as far as it was read
// (the help page uses it whatever the reason).
struct NotSignedIn {
  std::string reason;
  User partial;
};
using SignedIn = std::expected<User, NotSignedIn>;

// The session's user when one with a Login is stored. A revoked session (signed out
// elsewhere, password changed), or with RequireSessionID one without an identifier, is
// emptied first and reads as a new one.
SignedIn checkAuth(const Context& app, http::Request& r);

// Gives the session a random identifier (128 bits), so that it can be revoked.
std::expected<void, std::string> identifySession(http::Request& r);
// Revokes the session's identifier for the rest of its lifetime, in every replica.
// Sessions from before identifiers existed have none and cannot be revoked
// (RequireSessionID refuses them instead).
void revokeSession(const Context& app, http::Request& r);

// The account pages' answer to a request without a signed-in customer: back to "/"
// with "loginMessage", the page remembered for after the sign-in.
Outcome mustSignIn(http::Request& r);

// An account page's backend call with the user's credentials: the reply, or the error
// logged and answered with 500 and its text (a refusal of the credentials ends the
// session instead: keepSession).
OrAnswer<backend::APIResponse> callAsUser(const Context& app, http::Request& r, const User& user,
                                          const backend::Params& params);
// The same call without answering: for pages that go on after a failure.
backend::Reply callBackend(const Context& app, const User& user, const backend::Params& params);
// Several such calls at once (one backend round trip); replies in the order given.
std::vector<backend::Reply> callBackendAll(const Context& app, const User& user,
                                           std::span<const backend::Params> calls);
// callAsUser's answer to a reply already had.
OrAnswer<backend::APIResponse> replyAsUser(const Context& app, http::Request& r,
                                           backend::Reply reply);
// When the call was never sent because the backend had no room for it
// (BackendMaxInFlight calls under way for all of BackendQueueTimeout): 503 with
// Retry-After.
std::optional<PlainError> busyAnswer(const backend::BackendError& err);

}  // namespace pages
