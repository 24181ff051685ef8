// The backend client: one HTTPS GET per operation, JSON reply decoded into APIResponse.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/records.hpp"
#include "core/config.hpp"

namespace backend {

// The parameter set of one operation ("mode", "submode", ...).
using Params = std::map<std::string, std::string>;

// Why a call failed. Pages show `text` (one of four forms: request, status, read,
// decode); the kind is for callers that act on the difference.
struct BackendError {
  enum class Kind { Transport, Status, Read, Decode };
  Kind kind = Kind::Transport;
  std::string text;
  // Decode only: the reply carried a status or an error code before the member that
  // failed to decode, so the backend answered the operation (a backend fault, not
  // refused credentials).
  bool answered = false;
};

// A call's outcome: the decoded reply, or why there is none.
using Reply = std::expected<APIResponse, BackendError>;

// One per application, built from the configuration: the portals' addresses and the
// backend limits. Safe to share between threads (each thread keeps its own curl handle).
class Client {
 public:
  explicit Client(const core::config& cfg);

  // The request address (with user information) for an operation of a portal.
  std::string getAPIURL(std::string_view portal, std::string_view username,
                        std::string_view password, const Params& params) const;
  // Performs the operation and decodes the reply.
  Reply sendAPIRequest(std::string_view portal, std::string_view username,
                       std::string_view password, const Params& params) const;
  // The configured host of a portal key; empty when the key is not configured.
  std::string portalURL(std::string_view portal) const;

 private:
  Reply perform(std::string_view portal, std::string_view username, std::string_view password,
                const Params& params) const;

  std::map<std::string, core::Portal, std::less<>> portals_;
  long connectTimeout_ = 0;  // seconds; 0: curl's default
  long timeout_ = 0;
  std::size_t maxReplyBytes_ = 0;
};

// The address (or any text quoting it) with the password and the values of "passwd",
// "ccnum", "cccvv", "ccexpmth", "ccexpyr" and "plenxcard" replaced by "***".
std::string maskURL(std::string_view url);

}  // namespace backend
