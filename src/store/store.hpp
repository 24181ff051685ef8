// State the replicas share: failed sign-in counts and revoked sessions. In one process
// by default; in Redis when several processes serve the same customers. Every entry
// expires; the in-process store also bounds how many it holds.
//
// A store that cannot be reached acts as an empty one (no counts, nothing revoked) and
// says so in the log: the portal keeps serving, as a cookie-only portal always did.
#pragma once

#include <chrono>
#include <expected>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace store {

struct Count {
  std::int64_t value = 0;
  std::chrono::seconds expiresIn{0};  // time left before the count is forgotten
};

class Store {
 public:
  virtual ~Store() = default;

  // The count under key; zero when there is none.
  virtual Count read(std::string_view key) = 0;
  // Adds one to the count under key, atomically, and gives the count after it (zero when
  // the store cannot be reached); a new count is forgotten after window.
  virtual Count increment(std::string_view key, std::chrono::seconds window) = 0;
  // Takes one back from a live count (never below zero); no count, nothing happens.
  virtual void decrement(std::string_view key) = 0;
  virtual void remove(std::string_view key) = 0;
  // A flag under key, forgotten after ttl and never before.
  virtual void raise(std::string_view key, std::chrono::seconds ttl) = 0;
  virtual bool raised(std::string_view key) = 0;
  // False when the flags have reached their bound: a caller about to hand out something
  // that may later need a flag (a session that may be revoked) should refuse instead.
  virtual bool roomForFlags() { return true; }
  // Whether the store answers now (an in-process store always does).
  virtual bool reachable() = 0;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct MemoryOptions {
  // Counts beyond this evict the oldest first; a flood of made-up accounts costs the
  // flooder one backend refusal per count and never blocks the store.
  std::size_t maxCounts = 200'000;
  // Flags are never evicted: past this many live ones roomForFlags() is false.
  std::size_t maxFlags = 100'000;
  Clock clock;  // empty: the steady clock
};
std::unique_ptr<Store> makeMemoryStore(MemoryOptions options = {});

struct RedisOptions {
  std::string url;  // redis://[[user]:password@]host[:port][/db]
  std::string prefix = "portal:";
  std::chrono::milliseconds connectTimeout{500};
  std::chrono::milliseconds commandTimeout{500};
  std::size_t maxConnections = 8;
  Clock clock;  // the back-off's and the error log's; empty: the steady clock
};
// Fails only on a URL it cannot read; the server itself is reached on first use.
std::expected<std::unique_ptr<Store>, std::string> makeRedisStore(const RedisOptions& options);

}  // namespace store
