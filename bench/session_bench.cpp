// Cost of the session cookie on every request: verify, decrypt and decode a signed-in
// session, then encode, encrypt and sign it again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "http/message.hpp"
#include "session/codec.hpp"
#include "session/manager.hpp"
#include "session/payload.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kName = "portal_session";

// Makes the store the benchmarks share in form: a 64-byte key and a 32-byte key, each one repeated
// character, so runs are repeatable. A refused key set aborts the program, since there would be
// nothing to measure.
session::CookieStore makeStore() {
  auto keys = session::makeKeySet(std::string(64, 'h'), std::string(32, 'b'));
  if (!keys) std::abort();
  return session::CookieStore(*keys);
}

// Wall-clock time in nanoseconds since the epoch, the unit of the limits added to it below:
// 1800'000'000'000 is 30 minutes and 3 * 3600'000'000'000 is 3 hours.
std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A stored user (as the sign-in page serialises it) and two one-time messages.
session::Data signedInData() {
  session::Data data;
  // The user is stored as Bytes holding JSON text, while the two messages are strings, so the
  // payload codec is timed on both value types.
  data["user"] = session::Bytes{
      "{\"Portal\":\"north\",\"Login\":\"04123456789\",\"Account\":\"04123456789\","
      "\"Password\":\"correct horse battery\",\"SerialNumber\":\"37000123456\"}"};
  data["overviewMessage"] = std::string("Voucher redeemed: 25.00 credited to your meter");
  data["loginIMessage"] = std::string("Your new password has been sent by SMS");
  return data;
}

// Two limits go in: the payload carries a deadline 3 hours ahead, and the token around it a time
// 30 minutes ahead. They match the 3h and 30min given to the Manager in BM_LayerRequest.
std::string signedInToken(const session::CookieStore& store) {
  auto token = store.encode(
      kName, session::encodePayload(signedInData(), nowNanos() + 3 * 3600'000'000'000LL),
      nowNanos() + 1800'000'000'000LL);
  if (!token) std::abort();
  return *token;
}

void BM_DecodeSession(benchmark::State& state) {
  auto store = makeStore();
  std::string token = signedInToken(store);
  // Read once, so the clock call stays out of the timing and each iteration decodes the token at
  // the same instant, inside its 30 minutes however long the run takes.
  std::int64_t now = nowNanos();
  for (auto _ : state) {
    auto payload = store.decode(kName, token, now);
    auto decoded = session::decodePayload(*payload);
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_DecodeSession);

void BM_EncodeSession(benchmark::State& state) {
  auto store = makeStore();
  session::Data data = signedInData();
  std::int64_t now = nowNanos();
  for (auto _ : state) {
    // Serialising the payload is timed together with the encryption and signing; only the building
    // of the data is left out.
    auto token = store.encode(kName, session::encodePayload(data, now + 3 * 3600'000'000'000LL),
                              now + 1800'000'000'000LL);
    benchmark::DoNotOptimize(token);
  }
}
BENCHMARK(BM_EncodeSession);

// Decode and re-encode, as one request does.
void BM_DecodeAndReencodeSession(benchmark::State& state) {
  auto store = makeStore();
  std::string token = signedInToken(store);
  std::int64_t now = nowNanos();
  for (auto _ : state) {
    auto payload = store.decode(kName, token, now);
    auto decoded = session::decodePayload(*payload);
    // The deadline is carried over as decoded, while the token's own time is set anew from now.
    // Renewing a session this way does not move its 3-hour limit.
    auto again = store.encode(kName, session::encodePayload(decoded->data, decoded->deadline),
                              now + 1800'000'000'000LL);
    benchmark::DoNotOptimize(again);
  }
}
BENCHMARK(BM_DecodeAndReencodeSession);

// The whole layer around a handler that reads the user and writes a page.
void BM_LayerRequest(benchmark::State& state) {
  auto store = makeStore();
  // The token must be made before the store is moved into the manager on the next line; the
  // manager then holds the same keys and can read it.
  std::string token = signedInToken(store);
  session::Manager manager(std::move(store), 30min, 3h);
  http::Handler handler = manager.wrap([](http::ResponseWriter& w, http::Request& r) {
    auto user = session::of(r).getObject("user");
    benchmark::DoNotOptimize(user);
    w.write("page");
  });
  for (auto _ : state) {
    // Request, Cookie header and response are new in each iteration, so building them is part of
    // the result. The same token is sent each time; a cookie set by one reply is not fed into the
    // next request.
    http::Request r;
    r.headers.add("Cookie", "portal_session=" + token);
    http::ResponseWriter w;
    handler(w, r);
    benchmark::DoNotOptimize(w.header().get("Set-Cookie"));
  }
}
BENCHMARK(BM_LayerRequest);

}  // namespace

BENCHMARK_MAIN();
