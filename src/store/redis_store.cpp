// The Redis store: a bounded pool of hiredis connections with connect and command
// time-outs. A connection that fails (or gets an error reply) is dropped and a new one is
// made on the next use; after a failure the store waits a second before trying again, so
// that an unreachable or refusing Redis costs the pages nothing but that one attempt.
// Behind Redis Sentinel the master's address is asked of the sentinels, and again when
// the master goes away or answers READONLY.
#include <hiredis/hiredis.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "store/redis_url.hpp"
#include "store/sentinel.hpp"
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
  RedisStore(RedisAddress address, std::optional<SentinelAddress> sentinel, RedisOptions options)
      : address_(std::move(address)),
        sentinel_(std::move(sentinel)),
        options_(std::move(options)),
        stale_(sentinel_.has_value()) {}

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
  struct Pooled {
    Context ctx;
    std::uint64_t generation = 0;  // of the master address it was opened to
  };

  // The one place a reply is judged. No reply is a lost connection; an error reply
  // (NOAUTH, WRONGPASS, READONLY, LOADING, MISCONF, OOM, ...) is a failure like an
  // unreachable server: the command did not happen.
  bool ok(redisContext* ctx, const Reply& r) {
    if (!r) {
      std::string why = ctx->errstr[0] ? ctx->errstr : "connection lost";
      bool timedOut =
          ctx->err == REDIS_ERR_IO && (why.find("temporarily unavailable") != std::string::npos ||
                                       why.find("timed out") != std::string::npos);
      failed(timedOut ? "timeout" : "connection_lost", why);
      if (!timedOut) masterMoved();
      return false;
    }
    if (r->type == REDIS_REPLY_ERROR) {
      std::string text(r->str, r->len);
      std::string kind = errorKind(text);
      failed(kind, "command refused: " + text);
      if (kind == "readonly") masterMoved();
      return false;
    }
    return true;
  }
  Reply next(redisContext* ctx) {
    void* raw = nullptr;
    if (redisGetReply(ctx, &raw) != REDIS_OK) raw = nullptr;
    Reply r(static_cast<redisReply*>(raw));
    if (!ok(ctx, r)) return nullptr;
    return r;
  }

  // "READONLY You can't write..." -> "readonly"; kinds outside the known list: "other".
  static std::string errorKind(std::string_view text) {
    std::string word(text.substr(0, text.find(' ')));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view known :
         {"noauth", "wrongpass", "readonly", "loading", "misconf", "oom", "busy"})
      if (word == known) return word;
    return "other";
  }

  // Runs body on a pooled connection; false when none could be had or body failed (the
  // connection is then dropped). Behind sentinels, a master that moved (connection
  // lost, READONLY) is asked for again and the command tried once more.
  template <typename Body>
  bool run(Body body) {
    auto started = SteadyClock::now();
    bool good = attempt(body, false);
    if (!good && sentinel_ && stale_.load()) good = attempt(body, true);
    metrics::observeStoreRequest(SteadyClock::now() - started);
    metrics::setStoreUp(good);
    if (good) recovered();
    return good;
  }
  template <typename Body>
  bool attempt(Body& body, bool again) {
    Pooled p = acquire(again);
    if (!p.ctx) return false;
    bool good = body(p.ctx.get());
    release(std::move(p), good);
    return good;
  }

  Pooled acquire(bool again) {
    std::unique_lock lock(mu_);
    auto deadline = SteadyClock::now() + options_.commandTimeout;
    while (idle_.empty() && open_ >= options_.maxConnections) {
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
          open_ >= options_.maxConnections) {
        lock.unlock();
        failed("pool_exhausted", "no free connection within the command time-out");
        return {};
      }
    }
    if (!idle_.empty()) {
      Pooled p = std::move(idle_.back());
      idle_.pop_back();
      return p;
    }
    if (!again && now() < retryAt_) return {};  // still backing off
    ++open_;
    lock.unlock();
    Pooled p = connect();
    if (!p.ctx) {
      std::lock_guard relock(mu_);
      --open_;
      retryAt_ = now() + std::chrono::seconds(1);
      cv_.notify_one();
    }
    return p;
  }

  void release(Pooled p, bool good) {
    std::lock_guard lock(mu_);
    if (good && p.ctx->err == 0 && p.generation == generation_) {
      idle_.push_back(std::move(p));
    } else {
      --open_;
      // A server that refuses commands is not asked again at once by every request.
      if (!good) retryAt_ = now() + std::chrono::seconds(1);
    }
    cv_.notify_one();
  }

  // Behind sentinels: the connections open now may lead to a replica; none is reused and
  // the next connect asks the sentinels first.
  void masterMoved() {
    if (!sentinel_) return;
    std::lock_guard lock(mu_);
    stale_ = true;
    ++generation_;
    open_ -= idle_.size();
    idle_.clear();
  }

  Pooled connect() {
    RedisAddress address;
    std::uint64_t generation = 0;
    if (sentinel_ && stale_.exchange(false)) {
      auto found = askSentinels(*sentinel_, options_.connectTimeout);
      if (!found) {
        stale_ = true;
        failed("unreachable", found.error());
        return {};
      }
      std::lock_guard lock(mu_);
      if (found->host != address_.host || found->port != address_.port) {
        address_ = std::move(*found);
        ++generation_;
      }
    }
    {
      std::lock_guard lock(mu_);
      address = address_;
      generation = generation_;
    }
    Context c(redisConnectWithTimeout(address.host.c_str(), address.port,
                                      toTimeval(options_.connectTimeout)));
    if (!c) {
      failed("unreachable", "cannot allocate a connection");
      return {};
    }
    if (c->err) {
      failed("unreachable",
             "connect to " + address.host + ":" + std::to_string(address.port) + ": " + c->errstr);
      masterMoved();
      return {};
    }
    redisSetTimeout(c.get(), toTimeval(options_.commandTimeout));
    if (!address.password.empty()) {
      Reply r(address.user.empty()
                  ? static_cast<redisReply*>(redisCommand(
                        c.get(), "AUTH %b", address.password.data(), address.password.size()))
                  : static_cast<redisReply*>(redisCommand(
                        c.get(), "AUTH %b %b", address.user.data(), address.user.size(),
                        address.password.data(), address.password.size())));
      if (!r || r->type == REDIS_REPLY_ERROR) {
        // The reply names no secret; the password never reaches the log.
        failed(r ? errorKind(r->str) : "connection_lost",
               std::string("AUTH refused: ") + (r ? r->str : c->errstr));
        return {};
      }
    }
    if (address.db != 0) {
      Reply r(static_cast<redisReply*>(redisCommand(c.get(), "SELECT %d", address.db)));
      if (!r || r->type == REDIS_REPLY_ERROR) {
        failed(r ? errorKind(r->str) : "connection_lost",
               std::string("SELECT refused: ") + (r ? r->str : c->errstr));
        return {};
      }
    }
    if (sentinel_) {
      // Sentinels may name a master that has just been demoted: ask it.
      Reply r(static_cast<redisReply*>(redisCommand(c.get(), "ROLE")));
      bool master = r && r->type == REDIS_REPLY_ARRAY && r->elements > 0 &&
                    r->element[0]->type == REDIS_REPLY_STRING &&
                    std::string_view(r->element[0]->str) == "master";
      if (!master) {
        failed("readonly",
               address.host + ":" + std::to_string(address.port) + " is not the master");
        masterMoved();
        return {};
      }
    }
    return {std::move(c), generation};
  }

  // Counted every time; logged at most once a minute, however often the store fails.
  void failed(std::string_view kind, const std::string& why) {
    metrics::countStoreError(kind);
    down_ = true;
    auto at = now().time_since_epoch().count();
    auto last = lastLog_.load();
    auto minute =
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::minutes(1)).count();
    if (last != 0 && at - last < minute) return;
    if (!lastLog_.compare_exchange_strong(last, at)) return;
    core::logHandler("error", "redis: " + std::string(kind) + ": " + core::logSafe(why) +
                                  "; going on without it (no sign-in throttling, no revocation)");
  }
  SteadyClock::time_point now() const {
    return options_.clock ? options_.clock() : SteadyClock::now();
  }
  // Only after a command has worked.
  void recovered() {
    if (down_.exchange(false)) core::logHandler("info", "redis: reachable again");
  }

  RedisAddress address_;  // behind sentinels: the master they named last
  std::optional<SentinelAddress> sentinel_;
  RedisOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Pooled> idle_;
  std::size_t open_ = 0;
  std::uint64_t generation_ = 0;
  SteadyClock::time_point retryAt_{};
  std::atomic<bool> stale_{false};
  std::atomic<SteadyClock::rep> lastLog_{0};
  std::atomic<bool> down_{false};
};

}  // namespace

std::expected<std::unique_ptr<Store>, std::string> makeRedisStore(const RedisOptions& options) {
  if (isSentinelURL(options.url)) {
    auto sentinel = parseSentinelURL(options.url);
    if (!sentinel) return std::unexpected(sentinel.error());
    return std::make_unique<RedisStore>(RedisAddress{}, std::move(*sentinel), options);
  }
  auto address = parseRedisURL(options.url);
  if (!address) return std::unexpected(address.error());
  return std::make_unique<RedisStore>(std::move(*address), std::nullopt, options);
}

}  // namespace store
