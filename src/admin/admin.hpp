// The admin listener's answers: liveness, readiness and Prometheus metrics, on an
// address of their own so that nothing here is reachable through the public site.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "http/message.hpp"
#include "metrics/metrics.hpp"

namespace admin {

struct Probes {
  // Why the portal should get no traffic now ("stopping"), or nothing when ready.
  std::function<std::optional<std::string>()> notReady;
  std::function<metrics::ServerGauges()> gauges;
};

// GET or HEAD of /healthz (200 "ok"), /readyz (200 "ready", or 503 and the reason) and
// /metrics; 404 for any other path, 405 for other methods.
http::Handler handler(Probes probes);

}  // namespace admin
