// The application context: everything a handler needs that comes from the configuration,
// built once by main (or by a test) and handed to every handler. Nothing in it changes
// after it is built, so the worker threads share it without locks.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "backend/client.hpp"
#include "core/config.hpp"
#include "session/manager.hpp"
#include "store/store.hpp"
#include "view/messages.hpp"
#include "view/render.hpp"

namespace pages {

struct Context {
  core::config settings;
  backend::Client backend;
  view::Renderer renderer;
  session::Manager sessions;
  // Failed sign-ins and revoked sessions: in process, or in Redis shared by replicas.
  std::shared_ptr<store::Store> store;
  // The message catalogs of every language a portal offers.
  view::Catalogs catalogs;
};

// Builds the context of a configuration. The error is the start-up failure's log text:
// a bad cookie key, or "error in setting Redis: ..." for a Redis URL it cannot read.
// The store is given only by tests; otherwise it follows the configuration.
std::expected<std::unique_ptr<Context>, std::string> makeContext(
    core::config settings, std::shared_ptr<store::Store> store = nullptr);

}  // namespace pages
