/*
 * Answers three fixed paths in plain text, asking the owner's callbacks for the current state on
 * each request that needs it. The path is checked before the method, so an unknown path gets a 404
 * whatever the method. Liveness consults no callback: a portal that is not ready still reports
 * itself alive.
 */
#include "admin/admin.hpp"

#include <memory>

namespace admin {

namespace {

void plain(http::ResponseWriter& w, int status, std::string_view text) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(status);
  w.write(text);
}

}  // namespace

http::Handler handler(Probes probes) {
  // The returned handler owns the probes through this pointer, so they outlive the call, and
  // copies of the handler share one set.
  auto p = std::make_shared<const Probes>(std::move(probes));
  return [p](http::ResponseWriter& w, http::Request& r) {
    bool known = r.path == "/healthz" || r.path == "/readyz" || r.path == "/metrics";
    if (!known) {
      http::notFound(w, r);
      return;
    }
    if (r.method != "GET" && r.method != "HEAD") {
      w.header().set("Allow", "GET, HEAD");
      http::error(w, "405 method not allowed", 405);
      return;
    }
    if (r.path == "/healthz") {
      plain(w, 200, "ok");
    } else if (r.path == "/readyz") {
      // An unset callback counts as ready; likewise, unset gauges are reported below with their
      // default values.
      auto reason = p->notReady ? p->notReady() : std::nullopt;
      if (reason) {
        plain(w, 503, *reason);
      } else {
        plain(w, 200, "ready");
      }
    } else {
      w.header().set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
      w.header().set("Cache-Control", "no-store");
      w.writeHeader(200);
      w.write(metrics::exposition(p->gauges ? p->gauges() : metrics::ServerGauges{}));
    }
  };
}

}  // namespace admin
