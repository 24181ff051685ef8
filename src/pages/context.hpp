// The application context: everything a handler needs that comes from the configuration,
// built once by main (or by a test) and handed to every handler. Nothing in it changes
// after it is built, so the worker threads share it without locks.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "backend/backend.hpp"
#include "core/config.hpp"
#include "http/file_cache.hpp"
#include "session/manager.hpp"
#include "store/store.hpp"
#include "util/clock.hpp"
#include "view/messages.hpp"
#include "view/render.hpp"

namespace pages {

struct Context {
  core::config settings;
  // The backend client, seen through its interface: pages never see its transport.
  std::shared_ptr<const backend::Backend> backend;
  view::Renderer renderer;
  session::Manager sessions;
  // Failed sign-ins and revoked sessions: in process, or in Redis shared by replicas.
  std::shared_ptr<store::Store> store;
  // The static files kept in memory, shared by the four trees and the asset URLs.
  std::shared_ptr<http::FileCache> staticFiles;
  // The one clock: the sessions and the store it builds read it, and so do the pages.
  std::shared_ptr<const util::Clock> clock;
  // The message catalogs of every language a portal offers.
  view::Catalogs catalogs;
};

// Builds the context of a configuration. The error is the start-up failure's log text:
// a bad cookie key, or "error in setting Redis: ..." for a Redis URL it cannot read.
// The store, the clock and the backend are given only by tests; otherwise the store
// follows the configuration, the clock is the system's and the backend is the client
// built from the configuration. A given store keeps its own clock.
std::expected<std::unique_ptr<Context>, std::string> makeContext(
    core::config settings, std::shared_ptr<store::Store> store = nullptr,
    std::shared_ptr<const util::Clock> clock = nullptr,
    std::shared_ptr<const backend::Backend> backend = nullptr);

}  // namespace pages
