// Backend transfers run on one thread of their own, through one libcurl multi handle
// that owns the connection pool: a call waiting on the network holds no handler thread
// (its fiber is suspended, see core/fibers.hpp). Each portal has at most its limit of
// calls under way; the rest wait in order, each for at most its queue time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

namespace backend {

struct Transfer {
  CURL* easy = nullptr;  // every option set; the caller keeps it until the call returns
  std::string portal;    // whose limit applies
  std::size_t maxInFlight = 0;                // calls to the portal at once; 0: no limit
  std::chrono::milliseconds queueTimeout{0};  // longest wait for a slot; 0: no bound
  // Set when it ends.
  CURLcode result = CURLE_OK;
  bool queueTimedOut = false;  // never started: no slot came free in time
  std::chrono::steady_clock::duration waited{};  // in the queue
};

// Runs the transfers at once (each within its portal's limit) and returns when every
// one has ended.
void performAll(std::span<Transfer* const> transfers);

// Calls started and not ended, and calls waiting for a slot, over all portals.
struct TransferCounts {
  std::size_t running = 0;
  std::size_t waiting = 0;
};
TransferCounts transferCounts();

}  // namespace backend
