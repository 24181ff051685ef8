// Two portal processes sharing one redis-server, as replicas behind a load balancer.
#include <gtest/gtest.h>

#include "pages/http_client.hpp"
#include "support/demo_backend.hpp"
#include "support/portal_process.hpp"
#include "support/redis_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::PortalProcess;

// Runs two portal processes against one Redis server and one scripted backend, and checks that
// failed sign-ins and revoked sessions recorded through one process count in the other. The
// helpers judge from outside: signIn tells whether the attempt reached the backend, signedIn
// whether a copied cookie still opens a page. Both set and then clear the script of the backend
// that the two portals share, so their calls must run one after another. The last tests stop Redis
// and start it again, to see what works without it and what returns.
class ReplicasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both processes get the same URL and prefix, so they work on the same keys. The limit of 3
    // failures within 60 seconds is what the tests below count against.
    std::string shared = "Redis = \"" + redis.url() +
                         "\"\nRedisPrefix = \"replicas:\"\nLoginAttempts = 3\nLoginWindow = 60";
    for (auto* p : {&a, &b}) {
      *p = std::make_unique<PortalProcess>(
          PortalProcess::Options{.backendHost = backend.host(), .extraConfig = shared});
      // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
      // or unreachable process.
      ASSERT_TRUE(testsupport::accepts((*p)->port())) << (*p)->log();
    }
  }
  // A sign-in through one replica; returns whether the backend was asked.
  bool signIn(PortalProcess& p, bool accepted, pagetest::Browser* keep = nullptr) {
    backend.reset();
    backend.script(accepted ? R"([{"status":200,"body":"{\"login\":\"alice\"}"}])"
                            : R"([{"status":401,"body":""}])");
    pagetest::Browser fresh(p.port());
    // With keep, the caller's browser holds the session cookie afterwards; otherwise the cookie
    // goes away with the fresh browser.
    pagetest::Browser& br = keep ? *keep : fresh;
    br.post("/login", pagetest::form({{"portal", "north"}, {"account", "1001"}, {"password", "x"}}));
    // Read before the reset below, which starts the request count afresh for the next call.
    bool asked = backend.stats().requests > 0;
    backend.reset();
    return asked;
  }
  bool signedIn(PortalProcess& p, const std::string& cookie) {
    backend.script(R"([{"status":200,"body":"{\"error\":0,\"name\":\"Alice\"}"}])");
    pagetest::Browser br(p.port());
    br.setCookie(cookie);
    auto r = br.get("/overview");
    backend.reset();
    return r.status == 200;
  }

  // Members are destroyed in reverse order, so the portals end before the backend and the Redis
  // server they talk to.
  testsupport::RedisServer redis;
  testsupport::DemoBackend backend;
  std::unique_ptr<PortalProcess> a, b;
};

TEST_F(ReplicasTest, FailuresOnBothReplicasAddUp) {
  EXPECT_TRUE(signIn(*a, false));
  EXPECT_TRUE(signIn(*b, false));
  EXPECT_TRUE(signIn(*a, false));
  // The backend would accept this one, but the three failures, two through a and one through b,
  // already fill the limit, so the portal refuses without asking it.
  EXPECT_FALSE(signIn(*b, true));
  EXPECT_FALSE(signIn(*a, true));
  EXPECT_NE(b->log().find("[WARN] too many failed attempts for portal north account **01"),
            std::string::npos)
      << b->log();
}

TEST_F(ReplicasTest, SignOutOnOneReplicaRevokesOnTheOther) {
  pagetest::Browser customer(a->port());
  ASSERT_TRUE(signIn(*a, true, &customer));
  std::string copied = customer.cookie();
  // Shows that the copy works on b first; otherwise a refusal after the sign-out would prove
  // nothing.
  ASSERT_TRUE(signedIn(*b, copied));
  customer.get("/logout");
  EXPECT_FALSE(signedIn(*b, copied));
  EXPECT_FALSE(signedIn(*a, copied));
}

TEST_F(ReplicasTest, PasswordChangeOnOneReplicaRevokesOnTheOther) {
  pagetest::Browser customer(b->port());
  ASSERT_TRUE(signIn(*b, true, &customer));
  std::string copied = customer.cookie();
  backend.script(R"([{"status":200,"body":"{}"}])");
  customer.post("/settings", pagetest::form({{"type", "passwdUpdate"},
                                             {"newPasswd", "n3w"},
                                             {"confirmPasswd", "n3w"}}));
  backend.reset();
  EXPECT_FALSE(signedIn(*a, copied));
}

TEST_F(ReplicasTest, WithRedisGoneThePagesKeepWorkingAndComeBackWithIt) {
  pagetest::Browser customer(a->port());
  ASSERT_TRUE(signIn(*a, true, &customer));
  redis.stop();
  // Signed-in pages, sign-ins and their failures all still work, without throttling.
  EXPECT_TRUE(signedIn(*a, customer.cookie()));
  // Five failures are more than the limit of 3, yet each must reach the backend, since no count
  // can be kept.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(signIn(*a, false)) << i;
  EXPECT_TRUE(signIn(*b, true));
  auto errors = [](const std::string& log) {
    std::size_t n = 0;
    for (auto at = log.find("[ERROR] redis: "); at != std::string::npos;
         at = log.find("[ERROR] redis: ", at + 1))
      ++n;
    return n;
  };
  // The outage is logged once, not once per failed operation.
  EXPECT_EQ(errors(a->log()), 1u) << a->log();
  EXPECT_LE(errors(b->log()), 1u) << b->log();

  redis.start();
  std::this_thread::sleep_for(1100ms);  // past the back-off after a failed connect
  // The failures during the outage left no count: three more reach the backend before the fourth
  // is refused.
  EXPECT_TRUE(signIn(*a, false));
  EXPECT_TRUE(signIn(*b, false));
  EXPECT_TRUE(signIn(*a, false));
  EXPECT_FALSE(signIn(*b, false));  // throttling works again, shared again
  EXPECT_NE(a->log().find("[INFO] redis: reachable again"), std::string::npos) << a->log();
}

// Readiness is this instance's alone: a Redis that every replica shares going away must
// not take them all out of rotation. The store's state is in the metrics instead.
TEST(RedisReadiness, ReadyzStaysReadyWithRedisGoneAndTheMetricsSayIt) {
  testsupport::RedisServer redis;
  testsupport::DemoBackend backend;
  auto adminPort = testsupport::freePort();
  PortalProcess p({.backendHost = backend.host(),
                   .extraConfig = "Redis = \"" + redis.url() + "\"\nAdminPort = \"127.0.0.1:" +
                                  std::to_string(adminPort) + "\""});
  ASSERT_TRUE(testsupport::accepts(p.port())) << p.log();
  ASSERT_TRUE(testsupport::accepts(adminPort)) << p.log();
  auto ready = [&] { return pagetest::Browser(adminPort).get("/readyz"); };
  auto scrape = [&] { return pagetest::Browser(adminPort).get("/metrics").body; };
  EXPECT_EQ(ready().status, 200);
  // The line breaks on both sides pin the whole line, so a value such as 10 cannot match.
  EXPECT_NE(scrape().find("\nportal_store_up 1\n"), std::string::npos);
  redis.stop();
  auto down = ready();
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.body, "ready");
  auto metrics = scrape();
  EXPECT_NE(metrics.find("\nportal_store_up 0\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("portal_store_errors_total{kind=\"connection_lost\"} 0"),
            std::string::npos)
      << metrics;
  redis.start();
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(ready().status, 200);
  EXPECT_NE(scrape().find("\nportal_store_up 1\n"), std::string::npos);
}

}  // namespace
