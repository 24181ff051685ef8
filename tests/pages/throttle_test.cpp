// Sign-in throttling and session revocation through the real stack, once with the
// in-process store and once with Redis: the same table for both.
#include "pages/auth.hpp"
#include "pages/portal_fixture.hpp"
#include "session/codec.hpp"
#include "session/payload.hpp"
#include "store/store.hpp"
#include "support/ports.hpp"
#include "support/redis_server.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace pagetest {
namespace {

using namespace std::chrono_literals;

testsupport::RedisServer& redis() {
  static testsupport::RedisServer server;
  return server;
}

class SharedStateTest : public PortalTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    PortalTest::SetUp();
    settings().LoginAttempts = 3;
    // Long enough that a slow machine never sees a window pass by itself; wait()
    // moves time on.
    settings().LoginWindow = 60;
    if (GetParam() != "memory") {
      store::RedisOptions o;
      o.url = redis().url();
      o.prefix = prefix = "pages" + std::to_string(++runs) + ":";
      // A loaded machine may answer late; these tests are not about Redis time-outs.
      o.connectTimeout = o.commandTimeout = std::chrono::seconds(5);
      auto s = store::makeRedisStore(o);
      ASSERT_TRUE(s) << s.error();
      useStore(std::move(*s));
    }
    apply();
  }

  // One sign-in with the backend refusing (401) or accepting; returns whether the
  // backend was asked.
  bool tryPassword(bool accepted, std::string account = "1001") {
    backend().reset();
    if (accepted) {
      reply(R"({"login":"alice","serialnumber":"SN-77"})");
    } else {
      reply("{}", 401);
    }
    auto b = browser();
    auto r = b.post("/login", form({{"portal", "north"}, {"account", account}, {"password", "x"}}));
    EXPECT_EQ(r.status, 303);
    last = r.header("Location") == "/" ? b.get("/").field("Message") : "";
    bool asked = backend().stats().requests > 0;
    backend().reset();
    return asked;
  }

  // Time passes: the in-process store reads the site's clock; in Redis every key of
  // this test's comes that much nearer its expiry, or expires.
  void wait(std::chrono::milliseconds d) {
    clock().advance(d);
    if (GetParam() == "memory") return;
    const char* script =
        "for _, k in ipairs(redis.call('KEYS', ARGV[1] .. '*')) do "
        "local t = redis.call('PTTL', k) "
        "if t > 0 then if t <= tonumber(ARGV[2]) then redis.call('DEL', k) "
        "else redis.call('PEXPIRE', k, t - tonumber(ARGV[2])) end end end";
    std::string cmd = "redis-cli -p " + std::to_string(redis().port()) + " EVAL \"" + script +
                      "\" 0 " + prefix + " " + std::to_string(d.count()) + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  std::string last;
  std::string prefix;
  static inline int runs = 0;
};

const std::string kThrottled =
    "Too many failed sign-in attempts for this account. Please try again in 1 minute.";

// A cookie sealed as the portal sealed them before session identifiers: the user only.
std::string legacyCookie() {
  auto keys = session::makeKeySet(std::string(32, 'h'), std::string(16, 'b'));
  EXPECT_TRUE(keys);
  session::CookieStore seal(*keys);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(now + 3h).count();
  pages::User user{.Portal = "north", .Login = "alice", .Account = "1001",
                   .Password = std::string(kPassword), .SerialNumber = "SN-77"};
  session::Data data{{"user", session::Bytes{pages::encodeUser(user)}}};
  auto token = seal.encode("portal_session", session::encodePayload(data, deadline),
                           deadline - std::chrono::duration_cast<std::chrono::nanoseconds>(150min).count());
  EXPECT_TRUE(token) << token.error();
  return "portal_session=" + token.value_or("");
}

TEST_P(SharedStateTest, FailuresUpToTheLimitReachTheBackendThenTheAccountWaits) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(tryPassword(false)) << i;
    EXPECT_EQ(last, "Authentication failed, possibly incorrect username or password");
  }
  log().clear();
  EXPECT_FALSE(tryPassword(true)) << "the right password is refused too while throttled";
  EXPECT_EQ(last, kThrottled);
  EXPECT_TRUE(log().hasLine("WARN", "too many failed attempts for portal north account **01", ""))
      << log().dump();
  // Other accounts are not affected.
  EXPECT_TRUE(tryPassword(false, "2002"));
  // Once the window has passed the account may try again.
  wait(61s);
  EXPECT_TRUE(tryPassword(true));
  EXPECT_EQ(last, "");
}

TEST_P(SharedStateTest, SuccessClearsTheCount) {
  EXPECT_TRUE(tryPassword(false));
  EXPECT_TRUE(tryPassword(false));
  EXPECT_TRUE(tryPassword(true));
  EXPECT_TRUE(tryPassword(false));
  EXPECT_TRUE(tryPassword(false));
  EXPECT_TRUE(tryPassword(false));  // the third failure since the success
  EXPECT_FALSE(tryPassword(false));
}

TEST_P(SharedStateTest, RefusedResetsAndVisitorVouchersCountAgainstTheSameAccount) {
  EXPECT_TRUE(tryPassword(false));
  reply(R"({"error":4})");
  auto b = browser();
  b.post("/reset", form({{"portal", "north"}, {"account", "1001"}, {"phonenumber", "555-0199"}}));
  EXPECT_EQ(backend().stats().requests, 1);
  backend().reset();
  reply(R"({"error":7,"message":"Voucher already used"})");
  b.get("/plenxcard?portal=north&AccountOrMeterNumber=1001&PlenxCard=VCH-778899");
  EXPECT_EQ(backend().stats().requests, 1);
  backend().reset();
  // The budget is spent: reset, voucher and sign-in are refused without the backend.
  auto reset = b.post("/reset", form({{"portal", "north"}, {"account", "1001"},
                                      {"phonenumber", "555-0199"}}));
  EXPECT_EQ(reset.header("Location"), "/");
  EXPECT_EQ(b.get("/").field("Message"), kThrottled);
  b.get("/plenxcard?portal=north&AccountOrMeterNumber=1001&PlenxCard=VCH-778899");
  EXPECT_EQ(b.get("/").field("InfoMessage"), kThrottled);
  EXPECT_FALSE(tryPassword(true));
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_P(SharedStateTest, ZeroAttemptsTurnsThrottlingOff) {
  settings().LoginAttempts = 0;
  apply();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tryPassword(false)) << i;
}

TEST_P(SharedStateTest, ACookieCopiedBeforeSignOutNoLongerWorks) {
  auto b = browser();
  signIn(b);
  Browser copy = browser();
  copy.setCookie(b.cookie());
  reply(R"({"error":0,"name":"Alice"})");
  EXPECT_EQ(copy.get("/overview").status, 200);
  backend().reset();
  b.get("/logout");
  auto r = copy.get("/overview");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_EQ(backend().stats().requests, 0);
  // It reads as a new, empty session: the copy is signed out for good.
  EXPECT_EQ(copy.get("/").field("Message"), "you must login to access this page");
}

TEST_P(SharedStateTest, APasswordChangeRevokesTheSession) {
  auto b = browser();
  signIn(b);
  Browser copy = browser();
  copy.setCookie(b.cookie());
  reply("{}");
  b.post("/settings", form({{"type", "passwdUpdate"},
                            {"newPasswd", "NewPw-s3cret"},
                            {"confirmPasswd", "NewPw-s3cret"}}));
  backend().reset();
  EXPECT_EQ(copy.get("/overview").header("Location"), "/");
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_P(SharedStateTest, CookiesFromBeforeSessionIdentifiersStillWork) {
  Browser legacy = browser();
  legacy.setCookie(legacyCookie());
  Browser copy = browser();
  copy.setCookie(legacy.cookie());
  reply(R"({"error":0,"name":"Alice"})");
  EXPECT_EQ(legacy.get("/overview").status, 200);
  // Signing out ends this browser's session; a copy cannot be revoked and lives on.
  legacy.get("/logout");
  reply(R"({"error":0,"name":"Alice"})");
  EXPECT_EQ(copy.get("/overview").status, 200);
}

const std::string kAuthFailed = "Authentication failed, possibly incorrect username or password";
const std::string kResetFailed = "password reset failed, possibly incorrect username or phone number";

// Account numbers and passwords that would not reach the backend as typed: libcurl ends a
// Basic user name at NUL, the backend splits it at ':'.
TEST_P(SharedStateTest, CredentialsTheBackendWouldReadOtherwiseAreRefusedAndCountAsThePlainAccount) {
  // Each case on an account of its own ("2000", "2001", ...): the tail follows it.
  struct Case {
    std::string path, tail, secret;
  } cases[] = {
      {"/login", std::string("\0N", 2), "x"},
      {"/login", ":555-0199", "x"},
      {"/reset", std::string("\0N", 2), "555-0199"},
      {"/reset", ":1", "555-0199"},
      {"/login", "\x01", "x"},
      {"/login", "", "pass\nword"},
      {"/login", "", std::string("x\x7f", 2)},
      {"/reset", "", std::string("555-0199\0", 9)},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string plain = std::to_string(2000 + n++);
    std::string account = plain + c.tail;
    SCOPED_TRACE(c.path + " " + ::testing::PrintToString(account) + " " +
                 ::testing::PrintToString(c.secret));
    backend().reset();
    auto b = browser();
    std::string body = form({{"portal", "north"},
                             {"account", account},
                             {c.path == "/login" ? "password" : "phonenumber", c.secret}});
    auto first = b.post(c.path, body);
    EXPECT_EQ(first.status, 303);
    EXPECT_EQ(first.header("Location"), "/");
    EXPECT_EQ(b.get("/").field("Message"), c.path == "/login" ? kAuthFailed : kResetFailed);
    // Two more spend the plain account's budget of three.
    b.post(c.path, body);
    b.post(c.path, body);
    EXPECT_EQ(backend().stats().requests, 0) << "the backend was asked";
    EXPECT_FALSE(tryPassword(true, plain)) << log().dump();
    EXPECT_EQ(last, kThrottled);
  }
  // The other way round: a spent plain account refuses the other spellings too.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tryPassword(false, "1002"));
  auto b = browser();
  for (std::string spelling : {std::string("1002:x"), std::string("1002\0", 5)}) {
    b.post("/login", form({{"portal", "north"}, {"account", spelling}, {"password", "x"}}));
    EXPECT_EQ(b.get("/").field("Message"), kThrottled);
  }
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_P(SharedStateTest, ParallelSignInsNeverPassTheLimit) {
  // Each refusal takes a while, so all the attempts overlap at the backend.
  std::string script = "[";
  for (int i = 0; i < 24; ++i) script += std::string(i ? "," : "") + R"({"status":401,"body":"{}","delayMs":300})";
  replyRaw(script + "]");
  std::vector<std::thread> threads;
  std::atomic<int> throttled = 0;
  for (int i = 0; i < 24; ++i)
    threads.emplace_back([&] {
      auto b = browser();
      b.post("/login", form({{"portal", "north"}, {"account", "1001"}, {"password", "x"}}));
      if (b.get("/").field("Message") == kThrottled) ++throttled;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(backend().stats().requests, 3);
  EXPECT_EQ(throttled.load(), 21);
}

// Only a refusal of the credentials counts: a backend that fails, is slow or cannot be
// reached locks nobody out.
TEST_P(SharedStateTest, ABackendOutageDoesNotLockTheAccount) {
  settings().BackendTimeout = 1;
  auto closed = testsupport::freePort();
  struct Case {
    std::string what, script;
    bool unreachable = false;
  } cases[] = {
      {"503", R"([{"status":503,"body":"{}"}])"},
      {"500", R"([{"status":500,"body":"busy"}])"},
      {"time-out", R"([{"hang":true}])"},
      {"connection reset", R"([{"reset":true}])"},
      {"unreachable", "", true},
      {"404", R"([{"status":404,"body":"{}"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings().Portals["north"].URL =
        c.unreachable ? "127.0.0.1:" + std::to_string(closed) : backend().host();
    apply();
    for (int i = 0; i < 4; ++i) {
      backend().reset();
      if (!c.unreachable) replyRaw(c.script);
      auto b = browser();
      b.post("/login", form({{"portal", "north"}, {"account", "1001"}, {"password", "x"}}));
      EXPECT_EQ(b.get("/").field("Message"), kAuthFailed) << i;
      if (!c.unreachable) replyRaw(c.script);
      auto reset = b.post("/reset", form({{"portal", "north"}, {"account", "1001"},
                                          {"phonenumber", "555-0199"}}));
      EXPECT_EQ(reset.status, 500) << i;
    }
    settings().Portals["north"].URL = backend().host();
    apply();
    EXPECT_TRUE(tryPassword(true)) << "locked out by a backend fault";
    EXPECT_EQ(last, "");
  }
}

TEST_P(SharedStateTest, RefusedResetCredentialsCount) {
  for (int i = 0; i < 3; ++i) {
    reply("{}", i == 0 ? 401 : 403);
    auto b = browser();
    b.post("/reset", form({{"portal", "north"}, {"account", "1001"}, {"phonenumber", "555-0199"}}));
  }
  EXPECT_FALSE(tryPassword(true));
  EXPECT_EQ(last, kThrottled);
}

TEST_P(SharedStateTest, ASignedInCustomersWrongVouchersAreThrottled) {
  auto b = browser();
  signIn(b);
  // A backend fault is not a wrong voucher.
  replyRaw(R"([{"status":503,"body":"{}"}])");
  b.get("/plenxcard?PlenxCard=VCH-778899");
  for (int i = 0; i < 3; ++i) {
    reply(R"({"error":7,"message":"Voucher already used"})");
    auto r = b.get("/plenxcard?PlenxCard=VCH-778899");
    EXPECT_EQ(r.header("Location"), "/overview");
  }
  EXPECT_EQ(backend().stats().requests, 4);
  backend().reset();
  auto r = b.get("/plenxcard?PlenxCard=VCH-778899");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/overview");
  EXPECT_EQ(backend().stats().requests, 0) << "the fourth wrong voucher reached the backend";
  reply(R"({"error":0,"name":"Alice"})");
  reply(R"({"error":0,"name":"Alice"})");
  EXPECT_EQ(b.get("/overview").field("Message"),
            "Too many failed attempts for this account. Please try again in 1 minute.");
  // The customer's budget is the account's: a sign-in for it waits too.
  EXPECT_FALSE(tryPassword(true));
  EXPECT_EQ(last, kThrottled);
}

TEST_P(SharedStateTest, RequireSessionIDRefusesCookiesWithoutOne) {
  settings().RequireSessionID = true;
  apply();
  Browser legacy = browser();
  legacy.setCookie(legacyCookie());
  auto r = legacy.get("/overview");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/");
  EXPECT_EQ(backend().stats().requests, 0);
  EXPECT_EQ(legacy.get("/").field("Message"), "you must login to access this page");
  // A session signed in now has an identifier and works as before.
  auto b = browser();
  signIn(b);
  reply(R"({"error":0,"name":"Alice"})");
  reply(R"({"error":0,"name":"Alice"})");
  EXPECT_EQ(b.get("/overview").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Stores, SharedStateTest, ::testing::Values("memory", "redis"),
                         [](const auto& info) { return info.param; });


// The in-process store scaled down: a flood of failures for portals that are not
// configured, then more sign-outs than revocations it holds.
class StoreFloodTest : public SharedStateTest {};

TEST_P(StoreFloodTest, AFloodLeavesThrottlingAndRevocationWorking) {
  settings().LoginWindow = 60;
  settings().StoreCapacity = 8;
  settings().RevocationCapacity = 3;
  useStore(nullptr);  // the store the settings describe
  apply();
  std::vector<Browser> customers, copies;
  for (int i = 0; i < 3; ++i) {
    customers.push_back(browser());
    signIn(customers.back());
    copies.push_back(browser());
    copies.back().setCookie(customers.back().cookie());
  }
  customers[0].get("/logout");
  customers[1].get("/logout");
  backend().reset();
  for (int i = 0; i < 200; ++i) {
    auto b = browser();
    b.post("/login", form({{"portal", i % 2 ? "127.0.0.1:1" : "127.0.0.2:" + std::to_string(i)},
                           {"account", std::to_string(5000 + i)},
                           {"password", "x"}}));
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tryPassword(false)) << i;
  EXPECT_FALSE(tryPassword(true)) << "throttling was flooded away";
  EXPECT_EQ(last, kThrottled);
  customers[2].get("/logout");
  for (auto& copy : copies) {
    EXPECT_EQ(copy.get("/overview").header("Location"), "/") << "a revocation was forgotten";
  }
  EXPECT_EQ(backend().stats().requests, 0);
  // Three revocations are the bound: a fourth session is not handed out.
  reply(R"({"login":"bob"})");
  auto b = browser();
  b.post("/login", form({{"portal", "north"}, {"account", "3003"}, {"password", "x"}}));
  EXPECT_EQ(b.get("/").field("Message"),
            "Signing in is not possible at the moment. Please try again later.");
  EXPECT_EQ(backend().stats().requests, 0);
  EXPECT_TRUE(log().hasLine("ERROR", "sign-in refused: the store holds RevocationCapacity (3)", ""))
      << log().dump();
}

INSTANTIATE_TEST_SUITE_P(InProcess, StoreFloodTest, ::testing::Values("memory"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace pagetest
