// State the replicas share: failed sign-in counts and revoked sessions. In one process
// by default; in Redis when several processes serve the same customers. Every entry
// expires, so nothing grows without bound.
//
// A store that cannot be reached acts as an empty one (no counts, nothing revoked) and
// says so in the log: the portal keeps serving, as a cookie-only portal always did.
#pragma once

#include <chrono>
#include <expected>
#include <cstdint>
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
  // Adds one to the count under key; a new count is forgotten after window.
  virtual void increment(std::string_view key, std::chrono::seconds window) = 0;
  virtual void remove(std::string_view key) = 0;
  // A flag under key, forgotten after ttl.
  virtual void raise(std::string_view key, std::chrono::seconds ttl) = 0;
  virtual bool raised(std::string_view key) = 0;
  // Whether the store answers now (an in-process store always does).
  virtual bool reachable() = 0;
};

std::unique_ptr<Store> makeMemoryStore();

struct RedisOptions {
  std::string url;  // redis://[[user]:password@]host[:port][/db]
  std::string prefix = "portal:";
  std::chrono::milliseconds connectTimeout{500};
  std::chrono::milliseconds commandTimeout{500};
  std::size_t maxConnections = 8;
};
// Fails only on a URL it cannot read; the server itself is reached on first use.
std::expected<std::unique_ptr<Store>, std::string> makeRedisStore(const RedisOptions& options);

}  // namespace store
