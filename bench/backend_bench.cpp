// Reply decoding of a large history, and the client's round trip to the demo service
// with a kept connection and with a new connection per call.
//
// Measured (Release, 2 shared cores under load average ~13, so wall times are inflated):
//   decode 1,000 transactions + 1,000 readings (378 kB): 3.7 ms CPU (~100 MB/s)
//   round trip, kept connection: 0.8 ms wall, 82 us CPU
//   round trip, new connection (TCP + TLS handshake): 31 ms wall, 92 us CPU in the caller
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "backend/client.hpp"
#include "backend/decode.hpp"
#include "core/config.hpp"
#include "support/demo_backend.hpp"

namespace {

std::string historyReply(int transactions, int readings) {
  std::string s = R"({"status":"ok","error":0,"com":"Demo Utility","transactions":[)";
  for (int i = 0; i < transactions; ++i) {
    if (i) s += ',';
    s += R"({"transaction":)" + std::to_string(100000 + i) +
         R"(,"timestamp":"2024-03-01 10:00:00","created":"2024-03-01 10:00:01","login":"1001",)"
         R"("serialnumber":"SN-0001","ststoken":"12345678901234567890","units":42.5,"unit":"kWh",)"
         R"("type":"CC","arrears":0,"services":1.25,"amount":10.5,"due":"","govnum":"G-)" +
         std::to_string(i) + R"(","vendornumber":"V-7"})";
  }
  s += R"(],"readings":[)";
  for (int i = 0; i < readings; ++i) {
    if (i) s += ',';
    s += R"({"billingtimestamp":"2024-03-01 00:00:00","multiplier":1,"reading":)" +
         std::to_string(10000 + i) + R"(.25,"usage":)" + std::to_string(i % 37) + "}";
  }
  s += "]}";
  return s;
}

void BM_DecodeHistory(benchmark::State& state) {
  const std::string body = historyReply(1000, 1000);
  for (auto _ : state) {
    auto r = backend::decodeAPIResponse(body);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeHistory)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// One demo service for every round-trip benchmark; nullptr when it cannot start (not built).
testsupport::DemoBackend* demo() {
  static std::unique_ptr<testsupport::DemoBackend> d = [] {
    try {
      auto b = std::make_unique<testsupport::DemoBackend>(testsupport::DemoBackend::sampleData());
      return b;
    } catch (const std::exception&) {
      return std::unique_ptr<testsupport::DemoBackend>{};
    }
  }();
  return d.get();
}

const backend::Params authtest = {{"mode", "authtest"}, {"account", "100101"}};

// The client of a configuration naming the demo service as portal "north".
const backend::Client& client() {
  static const backend::Client c = [] {
    core::config cfg;
    if (auto* d = demo()) cfg.Portals["north"] = core::Portal{"North", "north", "", d->host()};
    return backend::Client(cfg);
  }();
  return c;
}

bool callOnce() {
  auto reply = client().sendAPIRequest("north", "100101", "sunflower", authtest);
  return reply && reply->Login == "alice";
}

// The same thread's calls share its kept connection.
void BM_RoundTripKeptConnection(benchmark::State& state) {
  if (!demo()) return state.SkipWithError("demo-backend did not start");
  callOnce();  // warm: opens the connection
  for (auto _ : state)
    if (!callOnce()) return state.SkipWithError("call failed");
}
BENCHMARK(BM_RoundTripKeptConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each call on a new thread: a new connection, with the TLS session resumed from the
// shared cache (what a worker's first call pays).
void BM_RoundTripNewConnection(benchmark::State& state) {
  if (!demo()) return state.SkipWithError("demo-backend did not start");
  for (auto _ : state) {
    bool ok = false;
    std::thread([&] { ok = callOnce(); }).join();
    if (!ok) return state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_RoundTripNewConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
