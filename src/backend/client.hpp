// The backend client: one HTTPS GET per operation, JSON reply decoded into APIResponse.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/records.hpp"
#include "core/config.hpp"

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

// One per application, built from the configuration: the portals' addresses and the
// backend limits. Safe to share between threads. A call on a fiber suspends only the
// fiber while the transfer runs (backend/transfers.hpp); elsewhere it blocks the thread.
class Client {
 public:
  explicit Client(const core::config& cfg);

  // The request address (with user information) for an operation of a portal.
  std::string getAPIURL(std::string_view portal, std::string_view username,
                        std::string_view password, const Params& params) const;
  // Performs the operation and decodes the reply.
  Reply sendAPIRequest(std::string_view portal, std::string_view username,
                       std::string_view password, const Params& params) const;
  // The operations at once, as one round trip: each is exactly the call sendAPIRequest
  // makes (its checks, log lines and metrics, in the order given); the replies come
  // back in that order.
  std::vector<Reply> sendAPIRequests(std::string_view portal, std::string_view username,
                                     std::string_view password,
                                     std::span<const Params> calls) const;
  // The configured host of a portal key; empty when the key is not configured.
  std::string portalURL(std::string_view portal) const;

 private:
  struct Call;
  void prepare(Call& call, std::string_view portal, std::string_view username,
               std::string_view password, const Params& params) const;
  Reply finish(Call& call) const;
  // "HOST/ROOT/vending2.php?QUERY": the address after "https://" and the user information.
  std::string hostPathQuery(std::string_view portal, const Params& params) const;

  std::map<std::string, core::Portal, std::less<>> portals_;
  long connectTimeout_ = 0;  // seconds; 0: curl's default
  long timeout_ = 0;
  std::size_t maxReplyBytes_ = 0;
  std::size_t maxRecords_ = 0;  // per list in one reply; 0: no limit
  std::size_t maxInFlight_ = 0;  // calls per portal at once; 0: no limit
  std::chrono::milliseconds queueTimeout_{0};
};

// Whether a query parameter's value is kept out of the log: the secrets ("passwd",
// "ccnum", "cccvv", "ccexpmth", "ccexpyr", "plenxcard") and personal data (the card
// holder's "ccname", "ccemail", "ccphone", "cczip"; the contact fields "email1/2",
// "phone1/2", "sms1/2" and the like). Names are matched without regard to case.
bool isMaskedParam(std::string_view name);

// The address (or any text quoting it) with the password and the values of the masked
// parameters replaced by "***".
std::string maskURL(std::string_view url);

// A reply as it may be logged: meter tokens and personal data (names, addresses,
// e-mail, phone and identity numbers, login names) replaced by "***", in the record and
// in its transactions.
APIResponse maskedForLog(const APIResponse& reply);

}  // namespace backend
