// The portal's Prometheus metrics: one process-wide registry that every layer records
// into and the admin listener exposes. Label values come only from fixed lists and from
// configuration (route patterns, portal keys, mode names), never from a request as sent,
// so no client can create series without bound: callers pass what they know, and values
// outside the lists are folded into "other".
#pragma once

#include <chrono>
#include <cstddef>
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

struct ServerGauges {
  std::size_t openConnections = 0;
  std::size_t busyWorkers = 0;
};
// Every metric in the Prometheus text format, the gauges and the process figures
// (memory, descriptors, CPU, start time) read now.
std::string exposition(const ServerGauges& gauges);

}  // namespace metrics
