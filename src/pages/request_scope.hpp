// Every site request's log context: its id, route, portal and client address for the
// lines it writes, a completion line (JSON format), and abandoned requests counted.
#pragma once

#include "http/message.hpp"
#include "http/router.hpp"

namespace pages {

struct Context;

// Wraps the whole site; the router and the context must outlive the handler.
http::Handler withRequestScope(const http::Router& router, const Context& app, http::Handler next);

}  // namespace pages
