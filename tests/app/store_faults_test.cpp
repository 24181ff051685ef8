// A Redis that answers but refuses (NOAUTH: a password is required and none is
// configured; READONLY: the portal points at a replica) through the whole portal: it is
// treated as unreachable, the operator sees it in the log and the metrics while /readyz
// stays 200, and throttling counts again once Redis accepts commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "pages/http_client.hpp"
#include "support/demo_backend.hpp"
#include "support/portal_process.hpp"
#include "support/redis_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::PortalProcess;

void runCli(unsigned short port, const std::string& args) {
  std::string cmd = "redis-cli -p " + std::to_string(port) + " " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(StoreFaults, ARefusingRedisIsAFailureAndThrottlingReturnsWithIt) {
  struct Row {
    std::string kind;
    std::function<void(unsigned short)> breakIt, mendIt;
  };
  testsupport::RedisServer upstream;
  const Row rows[] = {
      {"noauth", [](auto port) { runCli(port, "CONFIG SET requirepass s3cret-pw"); },
       [](auto port) { runCli(port, "-a s3cret-pw --no-auth-warning CONFIG SET requirepass ''"); }},
      {"readonly",
       [&](auto port) { runCli(port, "REPLICAOF 127.0.0.1 " + std::to_string(upstream.port())); },
       [](auto port) { runCli(port, "REPLICAOF NO ONE"); }},
  };
  testsupport::DemoBackend backend;
  for (const auto& row : rows) {
    testsupport::RedisServer redis;
    row.breakIt(redis.port());
    auto adminPort = testsupport::freePort();
    PortalProcess p({.backendHost = backend.host(),
                     .extraConfig = "Redis = \"" + redis.url() + "\"\nLoginAttempts = 3\n" +
                                    "AdminPort = \"127.0.0.1:" + std::to_string(adminPort) +
                                    "\""});
    ASSERT_TRUE(testsupport::accepts(p.port())) << p.log();
    ASSERT_TRUE(testsupport::accepts(adminPort)) << p.log();
    auto signIn = [&](bool accepted) {
      backend.reset();
      backend.script(accepted ? R"([{"status":200,"body":"{\"login\":\"alice\"}"}])"
                              : R"([{"status":401,"body":""}])");
      pagetest::Browser br(p.port());
      br.post("/login", pagetest::form({{"portal", "north"}, {"account", "1001"}, {"password", "x"}}));
      bool asked = backend.stats().requests > 0;
      backend.reset();
      return asked;
    };
    auto admin = [&](const std::string& path) { return pagetest::Browser(adminPort).get(path); };

    // Meanwhile, as documented: no throttling (every attempt reaches the backend), and
    // the portal stays ready.
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(signIn(false)) << row.kind << " " << i;
    EXPECT_TRUE(signIn(true)) << row.kind;
    EXPECT_EQ(admin("/readyz").status, 200);
    std::string metrics = admin("/metrics").body;
    EXPECT_NE(metrics.find("\nportal_store_up 0\n"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("portal_store_errors_total{kind=\"" + row.kind + "\"} 0\n"),
              std::string::npos)
        << metrics;
    EXPECT_EQ(occurrences(p.log(), "[ERROR] redis: "), 1u) << p.log();
    EXPECT_EQ(occurrences(p.log(), "[ERROR] redis: " + row.kind + ": "), 1u) << p.log();
    EXPECT_EQ(occurrences(p.log(), "reachable again"), 0u) << p.log();

    row.mendIt(redis.port());
    std::this_thread::sleep_for(1100ms);  // past the back-off
    EXPECT_TRUE(signIn(false));
    EXPECT_TRUE(signIn(false));
    EXPECT_TRUE(signIn(false));
    EXPECT_FALSE(signIn(true)) << row.kind << ": throttled again";
    EXPECT_NE(admin("/metrics").body.find("\nportal_store_up 1\n"), std::string::npos);
    EXPECT_NE(
        admin("/metrics").body.find("portal_signins_throttled_total{portal=\"north\"} 1\n"),
        std::string::npos);
    EXPECT_EQ(occurrences(p.log(), "[INFO] redis: reachable again"), 1u) << p.log();
    EXPECT_EQ(p.log().find("s3cret-pw"), std::string::npos);
  }
}

}  // namespace
