// The cookie token reader: Cookie fields as a browser or an attacker sends them, and
// session payloads that passed the signature (signed here with the store's own keys, as
// nobody else could), through the session layer the pages run in.
// Input: each line is one Cookie field; the whole input is also tried as a payload.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "http/message.hpp"
#include "session/codec.hpp"
#include "session/manager.hpp"
#include "session/payload.hpp"
#include "session/session.hpp"
#include "util/base64.hpp"

namespace {

using namespace std::chrono_literals;

const std::chrono::system_clock::time_point kNow{1'700'000'000s};
constexpr std::string_view kName = "portal_session";
constexpr auto kIdle = 20min;
constexpr std::int64_t kIdleNanos = std::chrono::nanoseconds(kIdle).count();

const session::CookieStore& store() {
  static const session::CookieStore s(
      *session::makeKeySet(std::string(64, 'h'), std::string(32, 'b')));
  return s;
}

const session::Manager& manager() {
  static const session::Manager m = [] {
    session::ManagerOptions o;
    o.cookieName = std::string(kName);
    o.clock = [] { return kNow; };
    return session::Manager(store(), kIdle, 24h, o);
  }();
  return m;
}

std::int64_t nowNanos() {
  return manager().nowNanos();
}

struct Outcome {
  bool handlerRan = false;
  session::Data seen;  // the session as the handler found it
  http::ResponseWriter w;
};

// One request through the layer; the handler reads what the pages read.
Outcome serve(http::Request& r) {
  Outcome o;
  auto h = manager().wrap([&](http::ResponseWriter&, http::Request& req) {
    o.handlerRan = true;
    auto& s = session::of(req);
    o.seen = s.data();
    (void)s.popString("flash");
    (void)s.getObject("user");
  });
  h(o.w, r);
  return o;
}

// The payload of the token in a Set-Cookie answer.
std::optional<std::string> reissued(const http::ResponseWriter& w) {
  std::string_view sc = w.header().get("Set-Cookie");
  std::string prefix = std::string(kName) + "=";
  if (!sc.starts_with(prefix)) return std::nullopt;
  sc.remove_prefix(prefix.size());
  return store().decode(kName, sc.substr(0, sc.find(';')), nowNanos());
}

// The cookie of a session whose deadline has passed is issued already expired, so only
// a live session is read back.
void checkReissued(const Outcome& o, std::int64_t deadline) {
  session::Data expected = o.seen;
  expected.erase("flash");
  if (o.w.status() == 500) {
    // Only a session that no longer fits in a cookie may fail: a payload may take more
    // room written back than it did as sent.
    std::int64_t expiry = std::min(deadline, nowNanos() + kIdleNanos);
    auto token = store().encode(kName, session::encodePayload(expected, deadline), expiry);
    FUZZ_CHECK(!token && token.error().find("4096") != std::string::npos,
               "a readable session fails the request only when it outgrows the cookie");
    return;
  }
  auto payload = reissued(o.w);
  if (deadline < nowNanos()) {
    FUZZ_CHECK(!payload, "a session past its deadline is not read back");
    return;
  }
  FUZZ_CHECK(payload.has_value(), "the answer carries a cookie the store reads back");
  auto back = session::decodePayload(*payload);
  FUZZ_CHECK(back.has_value(), "a re-issued payload decodes");
  FUZZ_CHECK(back->data == expected, "the session survives the round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (core::setLogSink([](std::string_view) {}), true);
  (void)quiet;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // 1. Arbitrary Cookie fields: a forged token never gets a session.
  {
    http::Request r;
    fuzz::Input in(data, size);
    for (std::string_view line = in.line(); !line.empty() || !in.rest().empty(); line = in.line())
      r.headers.add("Cookie", std::string(line));
    auto token = session::readCookie(r.headers, kName);
    if (token) {
      FUZZ_CHECK(token->find_first_of(";\"\\") == std::string::npos, "a cookie value is clean");
      (void)store().decode(kName, *token, nowNanos());
    }
    Outcome o = serve(r);
    FUZZ_CHECK(o.handlerRan, "an unreadable cookie starts a new session");
    FUZZ_CHECK(o.seen.empty(), "only a signed token brings data");
    checkReissued(o, nowNanos());
  }

  // 2. The strict base64 readers: what they accept is what the writers produce.
  if (auto raw = util::decodeBase64URL(input))
    FUZZ_CHECK(util::encodeBase64URL(*raw) == input, "URL base64 is canonical");
  if (auto raw = util::decodeBase64(input))
    FUZZ_CHECK(util::decodeBase64(util::encodeBase64(*raw)) == raw, "base64 round trip");

  // 3. The input as the payload of a genuine token.
  auto token = store().encode(kName, input, nowNanos() + 3'600'000'000'000);
  if (!token) return 0;  // longer than a cookie may be
  FUZZ_CHECK(store().decode(kName, *token, nowNanos()) == std::string(input),
             "decode inverts encode");
  http::Request r;
  r.headers.add("Cookie", "other=1; " + std::string(kName) + "=" + *token);
  Outcome o = serve(r);
  auto decoded = session::decodePayload(input);
  if (!decoded) {
    FUZZ_CHECK(!o.handlerRan && o.w.status() == 500, "a bad payload is a server error");
    return 0;
  }
  FUZZ_CHECK(o.handlerRan, "a good payload reaches the handler");
  FUZZ_CHECK(o.seen == decoded->data, "the handler sees the payload's data");
  checkReissued(o, decoded->deadline);
  return 0;
}
