// The portal's Prometheus metrics: one process-wide registry that every layer records
// into and the admin listener exposes. Label values come only from fixed lists and from
// configuration (route patterns, portal keys, mode names), never from a request as sent,
// so no client can create series without bound: callers pass what they know, and values
// outside the lists are folded into "other".
#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

using Duration = std::chrono::steady_clock::duration;

// An answer the server sent. route is the router's pattern ("/overview", "/static/css/").
void countRequest(std::string_view route, std::string_view method, int status, Duration took);

// One backend call. portal must be a configured key (anything else is counted as
// "unknown"); outcome is one of "ok", "transport_error", "http_error", "read_error",
// "decode_error".
void countBackendCall(std::string_view portal, std::string_view mode, std::string_view outcome,
                      Duration took);

// What customers did, by portal and outcome.
enum class Action { SignIn, PasswordReset, CardPayment, VoucherRedemption };
// outcome: "success", "failure" (refused by the backend: wrong password, declined card,
// used voucher) or "error" (the backend could not be asked or answered nonsense).
void countAction(Action action, std::string_view portal, std::string_view outcome);

// portal_build_info{version,revision} 1; set once at start-up.
void setBuildInfo(std::string_view version, std::string_view revision);
// A session cookie that only an old key pair opened.
void countOldKeyCookie();

// Portals whose keys may appear as label values; set at start-up and on a reload.
void setKnownPortals(std::vector<std::string> keys);
// Route patterns ("/overview", "/static/css/"); set once at start-up. With the portals,
// every family gets its known label values at zero, so alert rules see series from the
// start.
void setKnownRoutes(std::vector<std::string> patterns);
// The backend modes the routes send ("none" is always known); set at start-up. Any
// other mode is labelled "other".
void setKnownModes(std::vector<std::string> modes);
std::set<std::string, std::less<>> knownModes();
// The route label of a request: its pattern, or "unmatched" when only the catch-all "/"
// took a path other than "/" itself.
std::string routeLabel(std::string_view pattern, std::string_view path);

// A request given up without an answer (a template set that cannot be built, a handler
// that threw): counted under status="abandoned".
void countAbandoned(std::string_view route, std::string_view method);
// A connection dropped before its request was handled: reason "timeout", "malformed",
// "too_large", "closed" (the client went away) or "write_failed".
void countDropped(std::string_view reason);
// A template set that failed: phase "parse" (could not be built) or "exec".
void countTemplateError(std::string_view route, std::string_view portal, std::string_view phase);
// A sign-in, reset or visitor voucher redemption refused for too many failures.
void countThrottled(std::string_view portal);
// A session revoked (sign-out, password change).
void countRevocation();

// The shared store: whether its last command worked, each failure by kind ("unreachable",
// "connection_lost", "timeout", "pool_exhausted", or a Redis error reply: "noauth",
// "wrongpass", "readonly", "loading", "misconf", "oom", "busy", "other"), and the time of
// each command.
void setStoreUp(bool up);
void countStoreError(std::string_view kind);
void observeStoreRequest(Duration took);

struct ServerGauges {
  std::size_t openConnections = 0;
  std::size_t busyWorkers = 0;
};
// Every metric in the Prometheus text format, the gauges and the process figures
// (memory, descriptors, CPU, start time) read now.
std::string exposition(const ServerGauges& gauges);

}  // namespace metrics
