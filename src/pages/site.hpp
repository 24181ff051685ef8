// Everything built from one reading of the configuration, and the server options that
// serve it: main and the page tests wire the server through these alike.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/config.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "pages/context.hpp"
#include "store/store.hpp"

namespace pages {

// A request takes the current site once and keeps it to its end, so a reload never
// changes a request in flight.
struct Site {
  std::unique_ptr<Context> app;
  http::Router router;
  http::Handler handler;
};

// The context, the routes and the site handler of a configuration; the portals, routes
// and backend modes become the metrics' known labels. A store given is kept (a reload
// with the same store settings, or a test's own), and so are a clock and a backend (a
// test's own).
std::expected<std::shared_ptr<const Site>, std::string> makeSite(
    core::config settings, std::shared_ptr<store::Store> keptStore = nullptr,
    std::shared_ptr<const util::Clock> clock = nullptr,
    std::shared_ptr<const backend::Backend> backend = nullptr);

using CurrentSite = std::function<std::shared_ptr<const Site>()>;

// The server's limits from the configuration (restart-only settings), and from the route
// table the inline dispatch rule; each answer's last step and the request metrics use
// the site current() gives at that moment.
http::ServerOptions serverOptions(const core::config& c, CurrentSite current);

}  // namespace pages
