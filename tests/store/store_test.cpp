// The same behaviour from the in-process store and from Redis, and Redis's failures.
#include "store/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "metrics/metrics.hpp"
#include "store/redis_url.hpp"
#include "store/sentinel.hpp"
#include "support/redis_server.hpp"
#include "support/test_clock.hpp"

namespace {

using namespace std::chrono_literals;

struct LogCapture {
  std::vector<std::string> lines;
  std::mutex mu;
  LogCapture() {
    core::setLogSink([this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  }
  ~LogCapture() { core::setLogSink(nullptr); }
  std::size_t count(std::string_view needle) {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
};

testsupport::RedisServer& redis() {
  static testsupport::RedisServer server;
  return server;
}

std::unique_ptr<store::Store> redisStore(std::string url, std::string prefix = "test:",
                                         store::Clock clock = nullptr) {
  store::RedisOptions o;
  o.clock = std::move(clock);
  o.url = std::move(url);
  o.prefix = std::move(prefix);
  o.connectTimeout = 300ms;
  o.commandTimeout = 300ms;
  o.maxConnections = 4;
  auto s = store::makeRedisStore(o);
  EXPECT_TRUE(s) << s.error();
  return s ? std::move(*s) : nullptr;
}

class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<store::Store> make() {
    if (GetParam() == "memory")
      return store::makeMemoryStore({.clock = [this] { return clock.steady(); }});
    // A prefix per test keeps runs apart on the one server.
    return redisStore(redis().url(), "t" + std::to_string(++runs) + ":");
  }
  // Time passes: the in-process store reads the test's clock, Redis expires by its own.
  void wait(std::chrono::milliseconds d) {
    clock.advance(d);
    if (GetParam() != "memory") std::this_thread::sleep_for(d);
  }
  testsupport::TestClock clock;
  static inline int runs = 0;
};

TEST_P(StoreTest, CountsExpireAfterTheirWindow) {
  auto s = make();
  EXPECT_EQ(s->read("fail:a").value, 0);
  s->increment("fail:a", 2s);
  s->increment("fail:a", 2s);
  s->increment("fail:b", 60s);
  auto a = s->read("fail:a");
  EXPECT_EQ(a.value, 2);
  EXPECT_GE(a.expiresIn.count(), 1);
  EXPECT_LE(a.expiresIn.count(), 2);
  // Counting on does not push the expiry out: the window starts at the first failure.
  wait(1100ms);
  s->increment("fail:a", 2s);
  EXPECT_EQ(s->read("fail:a").value, 3);
  wait(1100ms);
  EXPECT_EQ(s->read("fail:a").value, 0);
  EXPECT_EQ(s->read("fail:b").value, 1);
  s->remove("fail:b");
  EXPECT_EQ(s->read("fail:b").value, 0);
}

TEST_P(StoreTest, FlagsLastTheirTime) {
  auto s = make();
  EXPECT_FALSE(s->raised("revoked:x"));
  s->raise("revoked:x", 1s);
  s->raise("revoked:y", 60s);
  EXPECT_TRUE(s->raised("revoked:x"));
  EXPECT_FALSE(s->raised("revoked:z"));
  wait(2100ms);
  EXPECT_FALSE(s->raised("revoked:x"));
  EXPECT_TRUE(s->raised("revoked:y"));
  EXPECT_TRUE(s->reachable());
}

TEST_P(StoreTest, ConcurrentIncrementsAllCount) {
  auto s = make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) s->increment("fail:shared", 60s);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(s->read("fail:shared").value, 400);
}

TEST_P(StoreTest, ParallelIncrementsEachGetTheirOwnCount) {
  auto s = make();
  std::mutex mu;
  std::vector<std::int64_t> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto c = s->increment("fail:race", 60s);
        EXPECT_GT(c.expiresIn.count(), 0);
        std::lock_guard lock(mu);
        seen.push_back(c.value);
      }
    });
  for (auto& t : threads) t.join();
  std::sort(seen.begin(), seen.end());
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<std::int64_t>(i + 1));
}

TEST_P(StoreTest, DecrementTakesBackOnlyFromALiveCount) {
  auto s = make();
  s->decrement("fail:none");
  EXPECT_EQ(s->read("fail:none").value, 0);
  EXPECT_EQ(s->increment("fail:d", 60s).value, 1);
  EXPECT_EQ(s->increment("fail:d", 60s).value, 2);
  s->decrement("fail:d");
  EXPECT_EQ(s->read("fail:d").value, 1);
  s->decrement("fail:d");
  s->decrement("fail:d");
  EXPECT_EQ(s->read("fail:d").value, 0);
  // The count keeps its first expiry, and counting on starts from zero.
  EXPECT_GT(s->read("fail:d").expiresIn.count(), 0);
  EXPECT_EQ(s->increment("fail:d", 60s).value, 1);
}

INSTANTIATE_TEST_SUITE_P(Both, StoreTest, ::testing::Values("memory", "redis"),
                         [](const auto& info) { return info.param; });

// The in-process store's bounds, on a clock the test moves.
class BoundedMemoryStore : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::unique_ptr<store::Store> make(std::size_t counts, std::size_t flags) {
    return store::makeMemoryStore(
        {.maxCounts = counts, .maxFlags = flags, .clock = [this] { return now; }});
  }
};

TEST_F(BoundedMemoryStore, AFullTableEvictsTheOldestCountFirst) {
  auto s = make(3, 10);
  s->increment("fail:a", 60s);
  now += 1s;
  s->increment("fail:b", 60s);
  s->increment("fail:c", 60s);
  s->increment("fail:a", 60s);  // counting on does not make a count younger
  s->increment("fail:d", 60s);
  EXPECT_EQ(s->read("fail:a").value, 0);
  EXPECT_EQ(s->read("fail:b").value, 1);
  EXPECT_EQ(s->read("fail:d").value, 1);
  s->increment("fail:e", 60s);
  EXPECT_EQ(s->read("fail:b").value, 0);
  EXPECT_EQ(s->read("fail:c").value, 1);
  // Expired counts make room before any live one is evicted.
  now += 59s;
  s->increment("fail:f", 60s);
  s->increment("fail:g", 60s);
  now += 2s;
  s->increment("fail:h", 60s);
  EXPECT_EQ(s->read("fail:f").value, 1);
  EXPECT_EQ(s->read("fail:g").value, 1);
  EXPECT_EQ(s->read("fail:h").value, 1);
  EXPECT_EQ(s->read("fail:h").expiresIn, 60s);
}

TEST_F(BoundedMemoryStore, FlagsOutliveAFloodOfCountsAndStopNewOnesAtTheirBound) {
  auto s = make(2, 2);
  s->raise("revoked:a", 100s);
  for (int i = 0; i < 1000; ++i) s->increment("fail:" + std::to_string(i), 60s);
  EXPECT_TRUE(s->raised("revoked:a"));
  EXPECT_TRUE(s->roomForFlags());
  s->raise("revoked:b", 10s);
  EXPECT_FALSE(s->roomForFlags());
  // Past the bound a flag is still kept: a revocation is never forgotten.
  s->raise("revoked:c", 100s);
  EXPECT_TRUE(s->raised("revoked:a"));
  EXPECT_TRUE(s->raised("revoked:c"));
  now += 11s;
  EXPECT_FALSE(s->raised("revoked:b"));
  EXPECT_FALSE(s->roomForFlags());  // a and c still live
  now += 90s;
  EXPECT_FALSE(s->raised("revoked:a"));
  EXPECT_TRUE(s->roomForFlags());
}

TEST_F(BoundedMemoryStore, RaisingAgainNeverShortensAFlag) {
  auto s = make(2, 10);
  s->raise("revoked:a", 100s);
  s->raise("revoked:a", 5s);
  now += 50s;
  EXPECT_TRUE(s->raised("revoked:a"));
  s->raise("revoked:a", 200s);
  now += 100s;
  EXPECT_TRUE(s->raised("revoked:a"));
}

TEST(RedisStore, KeysLiveUnderThePrefixWithAnExpiry) {
  auto s = redisStore(redis().url(), "portal-test:");
  s->increment("fail:k", 900s);
  s->raise("revoked:r", 60s);
  // Seen with the prefix by a store without one on the same server.
  auto plain = redisStore(redis().url(), "");
  EXPECT_EQ(plain->read("portal-test:fail:k").value, 1);
  EXPECT_GT(plain->read("portal-test:fail:k").expiresIn.count(), 800);
  EXPECT_TRUE(plain->raised("portal-test:revoked:r"));
  EXPECT_FALSE(plain->raised("revoked:r"));
}

TEST(RedisStore, UnreachableActsEmptyLogsOnceAMinuteAndRecovers) {
  testsupport::RedisServer own;
  LogCapture log;
  testsupport::TestClock clock;
  auto s = redisStore(own.url(), "test:", [&clock] { return clock.steady(); });
  s->increment("fail:x", 60s);
  EXPECT_EQ(s->read("fail:x").value, 1);
  own.stop();
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(s->read("fail:x").value, 0);
    s->increment("fail:x", 60s);
    EXPECT_FALSE(s->raised("revoked:y"));
  }
  EXPECT_FALSE(s->reachable());
  // Backing off after a failed connect: the calls did not each wait for a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_EQ(log.count("[ERROR] redis: "), 1u);
  EXPECT_EQ(log.count("going on without it"), 1u);

  own.start();                          // same port, empty
  clock.advance(1100ms);                // past the back-off
  s->increment("fail:x", 60s);
  s->increment("fail:x", 60s);
  EXPECT_EQ(s->read("fail:x").value, 2);
  EXPECT_TRUE(s->reachable());
  EXPECT_EQ(log.count("[INFO] redis: reachable again"), 1u);
}

TEST(RedisStore, PasswordAndDatabaseFromTheURL) {
  testsupport::RedisServer own;
  std::string cmd = "redis-cli -p " + std::to_string(own.port()) +
                    " CONFIG SET requirepass s3cret-pw >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  LogCapture log;
  auto wrong = redisStore("redis://:wrong-pw@127.0.0.1:" + std::to_string(own.port()));
  wrong->increment("fail:p", 60s);
  EXPECT_FALSE(wrong->reachable());
  auto right = redisStore("redis://:s3cret-pw@127.0.0.1:" + std::to_string(own.port()) + "/3");
  right->increment("fail:p", 60s);
  EXPECT_EQ(right->read("fail:p").value, 1);
  auto db0 = redisStore("redis://:s3cret-pw@127.0.0.1:" + std::to_string(own.port()) + "/0");
  EXPECT_EQ(db0->read("fail:p").value, 0);  // the count lives in database 3
  EXPECT_GE(log.count("AUTH refused"), 1u);
  for (const auto& l : log.lines) {
    EXPECT_EQ(l.find("wrong-pw"), std::string::npos) << l;
    EXPECT_EQ(l.find("s3cret-pw"), std::string::npos) << l;
  }
}

TEST(RedisURL, Forms) {
  struct Case {
    std::string url;
    bool ok;
    std::string host = {};
    int port = 6379;
    std::string user = {}, password = {};
    int db = 0;
  } cases[] = {
      {"redis://localhost", true, "localhost"},
      {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380},
      {"redis://:pw@host:1/2", true, "host", 1, "", "pw", 2},
      {"redis://pw@host", true, "host", 6379, "", "pw"},
      {"redis://app:p%40ss@host:7/", true, "host", 7, "app", "p@ss"},
      {"redis://[::1]:6379/1", true, "::1", 6379, "", "", 1},
      {"http://host", false},
      {"redis://", false},
      {"redis://host:0", false},
      {"redis://host:99999", false},
      {"redis://host/x", false},
      {"redis://:p%zz@host", false},
  };
  for (const auto& c : cases) {
    auto a = store::parseRedisURL(c.url);
    ASSERT_EQ(a.has_value(), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->user, c.user) << c.url;
    EXPECT_EQ(a->password, c.password) << c.url;
    EXPECT_EQ(a->db, c.db) << c.url;
  }
}

void redisCli(unsigned short port, const std::string& args) {
  std::string cmd = "redis-cli -p " + std::to_string(port) + " " + args + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

double storeErrors(const std::string& kind) {
  std::string text = metrics::exposition({});
  std::string name = "portal_store_errors_total{kind=\"" + kind + "\"} ";
  auto at = text.find(name);
  return at == std::string::npos ? 0 : std::stod(text.substr(at + name.size()));
}

// A Redis that answers every command with an error (NOAUTH: a password is required but
// none configured; READONLY: a replica) is a failure like an unreachable one: the store
// acts empty, logs once with the kind, counts each failure, and says "reachable again"
// only once a command has worked.
TEST(RedisStore, ErrorRepliesAreFailuresUntilACommandWorks) {
  struct Row {
    std::string kind;
    std::function<void(testsupport::RedisServer&)> breakIt, mendIt;
  };
  testsupport::RedisServer master;
  const Row rows[] = {
      {"noauth",
       [](auto& r) { redisCli(r.port(), "CONFIG SET requirepass s3cret-pw"); },
       [](auto& r) { redisCli(r.port(), "-a s3cret-pw --no-auth-warning CONFIG SET requirepass ''"); }},
      {"readonly",
       [&](auto& r) { redisCli(r.port(), "REPLICAOF 127.0.0.1 " + std::to_string(master.port())); },
       [](auto& r) { redisCli(r.port(), "REPLICAOF NO ONE"); }},
  };
  for (const auto& row : rows) {
    testsupport::RedisServer own;
    row.breakIt(own);
    LogCapture log;
    auto s = redisStore(own.url());
    double before = storeErrors(row.kind);
    for (int i = 0; i < 5; ++i) {
      s->increment("fail:e", 60s);
      s->raise("revoked:e", 60s);
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_GE(storeErrors(row.kind), before + 1) << row.kind;
    EXPECT_EQ(log.count("[ERROR] redis: " + row.kind + ": command refused: "), 1u) << row.kind;
    EXPECT_EQ(log.count("reachable again"), 0u) << row.kind;
    row.mendIt(own);
    std::this_thread::sleep_for(1100ms);  // past the back-off
    s->increment("fail:e", 60s);
    EXPECT_EQ(log.count("[INFO] redis: reachable again"), 1u) << row.kind;
    // The writes refused meanwhile did not happen; the one after counts.
    EXPECT_EQ(s->read("fail:e").value, 1) << row.kind;
    EXPECT_TRUE(s->reachable());
    for (const auto& l : log.lines) EXPECT_EQ(l.find("s3cret-pw"), std::string::npos) << l;
  }
}

TEST(SentinelURL, Forms) {
  struct Case {
    std::string url;
    bool ok;
    std::vector<std::pair<std::string, int>> sentinels = {};
    std::string master = {}, password = {};
    int db = 0;
  } cases[] = {
      {"redis+sentinel://h1:26379,h2:26380/mymaster", true, {{"h1", 26379}, {"h2", 26380}},
       "mymaster"},
      {"redis+sentinel://:pw@h1,[::1]:5/m/2", true, {{"h1", 26379}, {"::1", 5}}, "m", "pw", 2},
      {"redis+sentinel://h1/m/", true, {{"h1", 26379}}, "m"},
      {"redis+sentinel://h1:26379", false},
      {"redis+sentinel://h1:26379/", false},
      {"redis+sentinel:///m", false},
      {"redis+sentinel://h1,,h2/m", false},
      {"redis+sentinel://h1:0/m", false},
      {"redis+sentinel://h1/m/x", false},
      {"redis://h1/m", false},
  };
  for (const auto& c : cases) {
    auto a = store::parseSentinelURL(c.url);
    EXPECT_EQ(a.has_value(), c.ok) << c.url;
    if (store::isSentinelURL(c.url)) {
      EXPECT_EQ(store::checkRedisURL(c.url).has_value(), c.ok) << c.url;
    }
    if (!a) {
      EXPECT_NE(a.error().find("redis+sentinel://"), std::string::npos) << a.error();
      EXPECT_EQ(a.error().find("pw"), std::string::npos);
      continue;
    }
    EXPECT_EQ(a->sentinels, c.sentinels) << c.url;
    EXPECT_EQ(a->master, c.master) << c.url;
    EXPECT_EQ(a->password, c.password) << c.url;
    EXPECT_EQ(a->db, c.db) << c.url;
  }
}

}  // namespace
