// Sign-in throttling and session revocation through the real stack, once with the
// in-process store and once with Redis: the same table for both.
#include "pages/auth.hpp"
#include "pages/portal_fixture.hpp"
#include "session/codec.hpp"
#include "session/payload.hpp"
#include "store/store.hpp"
#include "support/redis_server.hpp"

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
    settings().LoginWindow = 2;
    if (GetParam() != "memory") {
      store::RedisOptions o;
      o.url = redis().url();
      o.prefix = "pages" + std::to_string(++runs) + ":";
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

  std::string last;
  static inline int runs = 0;
};

const std::string kThrottled =
    "Too many failed sign-in attempts for this account. Please try again in 1 minute.";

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
  std::this_thread::sleep_for(2100ms);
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
  // Sealed as the portal sealed them before: the user and no identifier.
  auto keys = session::makeKeySet(std::string(32, 'h'), std::string(16, 'b'));
  ASSERT_TRUE(keys);
  session::CookieStore seal(*keys);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(now + 3h).count();
  pages::User user{.Portal = "north", .Login = "alice", .Account = "1001",
                   .Password = std::string(kPassword), .SerialNumber = "SN-77"};
  session::Data data{{"user", session::Bytes{pages::encodeUser(user)}}};
  auto token = seal.encode("portal_session", session::encodePayload(data, deadline),
                           deadline - std::chrono::duration_cast<std::chrono::nanoseconds>(150min).count());
  ASSERT_TRUE(token) << token.error();
  Browser legacy = browser();
  legacy.setCookie("portal_session=" + *token);
  Browser copy = browser();
  copy.setCookie(legacy.cookie());
  reply(R"({"error":0,"name":"Alice"})");
  EXPECT_EQ(legacy.get("/overview").status, 200);
  // Signing out ends this browser's session; a copy cannot be revoked and lives on.
  legacy.get("/logout");
  reply(R"({"error":0,"name":"Alice"})");
  EXPECT_EQ(copy.get("/overview").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Stores, SharedStateTest, ::testing::Values("memory", "redis"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace pagetest
