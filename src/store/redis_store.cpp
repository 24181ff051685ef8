// The Redis store: a bounded pool of hiredis connections with connect and command
// time-outs. A connection that fails is dropped and a new one is made on the next use;
// after a failed connect the store waits a second before trying again, so that an
// unreachable Redis costs the pages nothing but that one attempt.
#include <hiredis/hiredis.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.hpp"
#include "store/redis_url.hpp"
#include "store/store.hpp"

namespace store {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct ContextFree {
  void operator()(redisContext* c) const { redisFree(c); }
};
using Context = std::unique_ptr<redisContext, ContextFree>;

struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

timeval toTimeval(std::chrono::milliseconds d) {
  return timeval{static_cast<time_t>(d.count() / 1000),
                 static_cast<suseconds_t>((d.count() % 1000) * 1000)};
}

// Counts one up, gives a count without one its expiry, and answers {count, seconds
// left}, atomically: parallel attempts each see their own count.
constexpr const char* kIncrement =
    "local n = redis.call('INCR', KEYS[1]) "
    "local t = redis.call('TTL', KEYS[1]) "
    "if t < 0 then redis.call('EXPIRE', KEYS[1], ARGV[1]) t = tonumber(ARGV[1]) end "
    "return {n, t}";
// Takes one back from a count that still exists: a plain DECR on a key that has just
// expired would make a count that never does.
constexpr const char* kDecrement =
    "if redis.call('GET', KEYS[1]) and tonumber(redis.call('GET', KEYS[1])) > 0 then "
    "return redis.call('DECR', KEYS[1]) end return 0";

class RedisStore final : public Store {
 public:
  RedisStore(RedisAddress address, RedisOptions options)
      : address_(std::move(address)), options_(std::move(options)) {}

  Count read(std::string_view key) override {
    std::string k = options_.prefix + std::string(key);
    Count c;
    run([&](redisContext* ctx) {
      redisAppendCommand(ctx, "GET %b", k.data(), k.size());
      redisAppendCommand(ctx, "TTL %b", k.data(), k.size());
      auto value = next(ctx);
      auto ttl = next(ctx);
      if (!value || !ttl) return false;
      if (value->type == REDIS_REPLY_STRING) c.value = std::strtoll(value->str, nullptr, 10);
      if (ttl->type == REDIS_REPLY_INTEGER && ttl->integer > 0)
        c.expiresIn = std::chrono::seconds(ttl->integer);
      return true;
    });
    return c;
  }

  Count increment(std::string_view key, std::chrono::seconds window) override {
    std::string k = options_.prefix + std::string(key);
    std::string w = std::to_string(std::max<long long>(1, window.count()));
    Count c;
    run([&](redisContext* ctx) {
      Reply r(static_cast<redisReply*>(redisCommand(ctx, "EVAL %s 1 %b %b", kIncrement, k.data(),
                                                    k.size(), w.data(), w.size())));
      if (!ok(ctx, r)) return false;
      if (r->type == REDIS_REPLY_ARRAY && r->elements == 2 &&
          r->element[0]->type == REDIS_REPLY_INTEGER &&
          r->element[1]->type == REDIS_REPLY_INTEGER) {
        c.value = r->element[0]->integer;
        c.expiresIn = std::chrono::seconds(r->element[1]->integer);
      }
      return true;
    });
    return c;
  }

  void decrement(std::string_view key) override {
    std::string k = options_.prefix + std::string(key);
    run([&](redisContext* ctx) {
      Reply r(static_cast<redisReply*>(
          redisCommand(ctx, "EVAL %s 1 %b", kDecrement, k.data(), k.size())));
      return ok(ctx, r);
    });
  }

  void remove(std::string_view key) override {
    std::string k = options_.prefix + std::string(key);
    run([&](redisContext* ctx) {
      Reply r(static_cast<redisReply*>(redisCommand(ctx, "DEL %b", k.data(), k.size())));
      return ok(ctx, r);
    });
  }

  void raise(std::string_view key, std::chrono::seconds ttl) override {
    std::string k = options_.prefix + std::string(key);
    std::string t = std::to_string(std::max<long long>(1, ttl.count()));
    run([&](redisContext* ctx) {
      Reply r(static_cast<redisReply*>(
          redisCommand(ctx, "SET %b 1 EX %b", k.data(), k.size(), t.data(), t.size())));
      return ok(ctx, r);
    });
  }

  bool raised(std::string_view key) override {
    std::string k = options_.prefix + std::string(key);
    bool found = false;
    run([&](redisContext* ctx) {
      Reply r(static_cast<redisReply*>(redisCommand(ctx, "EXISTS %b", k.data(), k.size())));
      if (!ok(ctx, r)) return false;
      found = r->type == REDIS_REPLY_INTEGER && r->integer > 0;
      return true;
    });
    return found;
  }

  bool reachable() override {
    return run([&](redisContext* ctx) {
      Reply r(static_cast<redisReply*>(redisCommand(ctx, "PING")));
      return ok(ctx, r);
    });
  }

  ~RedisStore() override = default;

 private:
  // A reply that is there and no error; a Redis error reply is logged, the connection
  // stays usable.
  bool ok(redisContext* ctx, const Reply& r) {
    if (!r) {
      failed(ctx->errstr[0] ? ctx->errstr : "connection lost");
      return false;
    }
    if (r->type == REDIS_REPLY_ERROR) {
      failed(std::string("command refused: ") + r->str);
      return true;  // the connection itself is fine
    }
    return true;
  }
  Reply next(redisContext* ctx) {
    void* raw = nullptr;
    if (redisGetReply(ctx, &raw) != REDIS_OK) {
      failed(ctx->errstr[0] ? ctx->errstr : "connection lost");
      return nullptr;
    }
    return Reply(static_cast<redisReply*>(raw));
  }

  // Runs body on a pooled connection; false when none could be had or body failed (the
  // connection is then dropped).
  template <typename Body>
  bool run(Body body) {
    Context ctx = acquire();
    if (!ctx) return false;
    bool good = body(ctx.get());
    release(std::move(ctx), good);
    if (good) recovered();
    return good;
  }

  Context acquire() {
    std::unique_lock lock(mu_);
    auto deadline = SteadyClock::now() + options_.commandTimeout;
    while (idle_.empty() && open_ >= options_.maxConnections) {
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
          open_ >= options_.maxConnections) {
        failed("no free connection within the command time-out");
        return nullptr;
      }
    }
    if (!idle_.empty()) {
      Context c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
    if (now() < retryAt_) return nullptr;  // still backing off
    ++open_;
    lock.unlock();
    Context c = connect();
    if (!c) {
      std::lock_guard again(mu_);
      --open_;
      retryAt_ = now() + std::chrono::seconds(1);
      cv_.notify_one();
    }
    return c;
  }

  void release(Context c, bool good) {
    std::lock_guard lock(mu_);
    if (good && c->err == 0) {
      idle_.push_back(std::move(c));
    } else {
      --open_;
    }
    cv_.notify_one();
  }

  Context connect() {
    Context c(redisConnectWithTimeout(address_.host.c_str(), address_.port,
                                      toTimeval(options_.connectTimeout)));
    if (!c) {
      failed("cannot allocate a connection");
      return nullptr;
    }
    if (c->err) {
      failed("connect to " + address_.host + ":" + std::to_string(address_.port) + ": " +
             c->errstr);
      return nullptr;
    }
    redisSetTimeout(c.get(), toTimeval(options_.commandTimeout));
    if (!address_.password.empty()) {
      Reply r(address_.user.empty()
                  ? static_cast<redisReply*>(redisCommand(c.get(), "AUTH %b",
                                                          address_.password.data(),
                                                          address_.password.size()))
                  : static_cast<redisReply*>(redisCommand(
                        c.get(), "AUTH %b %b", address_.user.data(), address_.user.size(),
                        address_.password.data(), address_.password.size())));
      if (!r || r->type == REDIS_REPLY_ERROR) {
        // The reply names no secret; the password never reaches the log.
        failed(std::string("AUTH refused: ") + (r ? r->str : c->errstr));
        return nullptr;
      }
    }
    if (address_.db != 0) {
      Reply r(static_cast<redisReply*>(redisCommand(c.get(), "SELECT %d", address_.db)));
      if (!r || r->type == REDIS_REPLY_ERROR) {
        failed(std::string("SELECT refused: ") + (r ? r->str : c->errstr));
        return nullptr;
      }
    }
    return c;
  }

  // At most one error line a minute, however often the store fails.
  void failed(const std::string& why) {
    down_ = true;
    auto at = now().time_since_epoch().count();
    auto last = lastLog_.load();
    auto minute = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::minutes(1)).count();
    if (last != 0 && at - last < minute) return;
    if (!lastLog_.compare_exchange_strong(last, at)) return;
    core::logHandler("error", "redis: " + why +
                                  "; going on without it (no sign-in throttling, no revocation)");
  }
  SteadyClock::time_point now() const {
    return options_.clock ? options_.clock() : SteadyClock::now();
  }
  void recovered() {
    if (down_.exchange(false)) core::logHandler("info", "redis: reachable again");
  }

  RedisAddress address_;
  RedisOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Context> idle_;
  std::size_t open_ = 0;
  SteadyClock::time_point retryAt_{};
  std::atomic<SteadyClock::rep> lastLog_{0};
  std::atomic<bool> down_{false};
};

}  // namespace

std::expected<std::unique_ptr<Store>, std::string> makeRedisStore(const RedisOptions& options) {
  auto address = parseRedisURL(options.url);
  if (!address) return std::unexpected(address.error());
  return std::make_unique<RedisStore>(std::move(*address), options);
}

}  // namespace store
