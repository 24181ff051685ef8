// What the pages ask of the backend, and how a call fails. The client
// (backend/client.hpp) is the one implementation the portal runs; page code holds this
// interface only, so it never sees the client's transport, and a test of page logic can
// give a fake where a real TLS backend is more than it needs.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/records.hpp"

namespace backend {

// The parameter set of one operation ("mode", "submode", ...).
using Params = std::map<std::string, std::string>;

// Why a call failed. Pages show `text` (one of four forms: request, status, read,
// decode); the kind is for callers that act on the difference.
struct BackendError {
  // Busy: never sent, because the portal's calls in flight stayed at BackendMaxInFlight
  // for all of BackendQueueTimeout.
  enum class Kind { Transport, Status, Read, Decode, Busy };
  Kind kind = Kind::Transport;
  std::string text;
  // Decode only: the reply carried a status or an error code before the member that
  // failed to decode, so the backend answered the operation (a backend fault, not
  // refused credentials).
  bool answered = false;
  // The request went out and no answer says the backend refused it (no reply, a broken
  // body, a 5xx status, a reply that does not decode): an operation that changes
  // something may have been carried out. Never set when nothing was sent.
  bool mayHaveTakenEffect = false;
  // Status only: the reply's status code.
  long status = 0;
};

// A call's outcome: the decoded reply, or why there is none.
using Reply = std::expected<APIResponse, BackendError>;

// Shared by every handler thread: implementations are safe to call from several at once.
class Backend {
 public:
  virtual ~Backend() = default;

  // Performs the operation of a portal with these credentials and decodes the reply.
  virtual Reply sendAPIRequest(std::string_view portal, std::string_view username,
                               std::string_view password, const Params& params) const = 0;
  // The operations at once, as one round trip: each is exactly the call sendAPIRequest
  // makes (its checks, log lines and metrics, in the order given); the replies come
  // back in that order.
  virtual std::vector<Reply> sendAPIRequests(std::string_view portal, std::string_view username,
                                             std::string_view password,
                                             std::span<const Params> calls) const = 0;
  // The configured host of a portal key; empty when the key is not configured.
  virtual std::string portalURL(std::string_view portal) const = 0;
};

}  // namespace backend
