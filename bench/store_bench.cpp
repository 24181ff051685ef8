// The revocation check each signed-in request makes: one look-up in the shared store,
// in process and in Redis over loopback (a redis-server of its own, no persistence).
#include <benchmark/benchmark.h>

#include "store/store.hpp"
#include "support/redis_server.hpp"

namespace {

void revocationCheck(benchmark::State& state, store::Store& s) {
  s.raise("revoked:0123456789abcdef0123456789abcdef", std::chrono::seconds(60));
  std::size_t hits = 0;
  for (auto _ : state) {
    // A session that was not revoked: the common case, a miss.
    hits += s.raised("revoked:fedcba9876543210fedcba9876543210");
  }
  benchmark::DoNotOptimize(hits);
}

void BM_RevocationCheckInProcess(benchmark::State& state) {
  auto s = store::makeMemoryStore();
  revocationCheck(state, *s);
}
BENCHMARK(BM_RevocationCheckInProcess);

void BM_RevocationCheckRedis(benchmark::State& state) {
  static testsupport::RedisServer redis;
  store::RedisOptions o;
  o.url = redis.url();
  auto s = store::makeRedisStore(o);
  if (!s) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  revocationCheck(state, **s);
}
BENCHMARK(BM_RevocationCheckRedis)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
