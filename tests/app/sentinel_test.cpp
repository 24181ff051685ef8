// Two portal processes behind Redis Sentinel (one master, one replica, three sentinels,
// all on loopback ports of the test's own): after a forced failover, failed sign-ins and
// revocations written through either portal are seen by the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pages/http_client.hpp"
#include "support/demo_backend.hpp"
#include "support/portal_process.hpp"
#include "support/redis_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::PortalProcess;

// redis-cli's answer, trimmed of the final line break.
std::string cli(unsigned short port, const std::string& args) {
  std::string cmd = "redis-cli -p " + std::to_string(port) + " " + args + " 2>&1";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

template <typename Pred>
bool waitFor(Pred pred, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class Sentinel {
 public:
  Sentinel(const std::filesystem::path& dir, unsigned short masterPort) : port_(testsupport::freePort()) {
    auto conf = dir / ("sentinel-" + std::to_string(port_) + ".conf");
    std::ofstream(conf) << "port " << port_ << "\nbind 127.0.0.1\ndaemonize no\n"
                        << "sentinel monitor mymaster 127.0.0.1 " << masterPort << " 2\n"
                        << "sentinel down-after-milliseconds mymaster 1000\n"
                        << "sentinel failover-timeout mymaster 10000\n";
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = testsupport::spawnChild({"redis-sentinel", conf.string(), "--loglevel", "warning"},
                                   {.stdoutFd = devnull});
    ::close(devnull);
  }
  ~Sentinel() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unsigned short port() const { return port_; }

 private:
  unsigned short port_;
  pid_t pid_ = -1;
};

TEST(SentinelFailover, CountsAndRevocationsAfterAFailoverAreSharedByBothPortals) {
  auto dir = std::filesystem::temp_directory_path() / ("sentinel-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  testsupport::RedisServer master, replica;
  ASSERT_EQ(cli(replica.port(), "REPLICAOF 127.0.0.1 " + std::to_string(master.port())), "OK");
  Sentinel s1(dir, master.port()), s2(dir, master.port()), s3(dir, master.port());
  for (auto* s : {&s1, &s2, &s3})
    ASSERT_TRUE(waitFor([&] { return testsupport::accepts(s->port()); }, 10s)) << "redis-sentinel";
  // The sentinels know the replica and each other before a failover can be asked.
  ASSERT_TRUE(waitFor([&] {
    return cli(s1.port(), "SENTINEL replicas mymaster").find(std::to_string(replica.port())) !=
               std::string::npos &&
           cli(replica.port(), "INFO replication").find("master_link_status:up") !=
               std::string::npos;
  }));

  testsupport::DemoBackend backend;
  std::string url = "redis+sentinel://127.0.0.1:" + std::to_string(s1.port()) + ",127.0.0.1:" +
                    std::to_string(s2.port()) + ",127.0.0.1:" + std::to_string(s3.port()) +
                    "/mymaster";
  std::string config = "Redis = \"" + url + "\"\nLoginAttempts = 3\nLoginWindow = 60";
  PortalProcess a({.backendHost = backend.host(), .extraConfig = config});
  PortalProcess b({.backendHost = backend.host(), .extraConfig = config});
  ASSERT_TRUE(testsupport::accepts(a.port())) << a.log();
  ASSERT_TRUE(testsupport::accepts(b.port())) << b.log();

  // A sign-in through one portal; returns whether the backend was asked.
  auto signIn = [&](PortalProcess& p, const std::string& account, bool accepted,
                    pagetest::Browser* keep = nullptr) {
    backend.reset();
    backend.script(accepted ? R"([{"status":200,"body":"{\"login\":\"alice\"}"}])"
                            : R"([{"status":401,"body":""}])");
    pagetest::Browser fresh(p.port());
    pagetest::Browser& br = keep ? *keep : fresh;
    br.post("/login", pagetest::form({{"portal", "north"}, {"account", account}, {"password", "x"}}));
    bool asked = backend.stats().requests > 0;
    backend.reset();
    return asked;
  };
  auto signedIn = [&](PortalProcess& p, const std::string& cookie) {
    backend.script(R"([{"status":200,"body":"{\"error\":0,\"name\":\"Alice\"}"}])");
    pagetest::Browser br(p.port());
    br.setCookie(cookie);
    auto r = br.get("/overview");
    backend.reset();
    return r.status == 200;
  };

  // Both portals use the master before the failover.
  EXPECT_TRUE(signIn(a, "1001", false));
  EXPECT_TRUE(signIn(b, "1001", false));
  EXPECT_EQ(cli(master.port(), "DBSIZE"), "1");

  ASSERT_EQ(cli(s1.port(), "SENTINEL failover mymaster"), "OK");
  ASSERT_TRUE(waitFor([&] {
    return cli(s1.port(), "SENTINEL get-master-addr-by-name mymaster")
                   .find(std::to_string(replica.port())) != std::string::npos &&
           cli(replica.port(), "ROLE").starts_with("master");
  })) << cli(s1.port(), "SENTINEL get-master-addr-by-name mymaster");
  // The old master follows the new one once the sentinels have told it.
  ASSERT_TRUE(waitFor([&] { return cli(master.port(), "ROLE").starts_with("slave"); }));

  // Throttling after the failover: failures through both portals add up on the new master.
  EXPECT_TRUE(signIn(a, "2002", false));
  EXPECT_TRUE(signIn(b, "2002", false));
  EXPECT_TRUE(signIn(a, "2002", false));
  EXPECT_FALSE(signIn(b, "2002", true)) << b.log();
  EXPECT_FALSE(signIn(a, "2002", true)) << a.log();

  // A sign-out through one portal revokes the session on the other.
  pagetest::Browser customer(a.port());
  ASSERT_TRUE(signIn(a, "3003", true, &customer));
  std::string copied = customer.cookie();
  ASSERT_TRUE(signedIn(b, copied));
  customer.get("/logout");
  EXPECT_FALSE(signedIn(b, copied)) << b.log();
  EXPECT_FALSE(signedIn(a, copied));

  // All of it was written to the new master.
  EXPECT_EQ(cli(replica.port(), "--scan --pattern 'portal:revoked:*'").empty(), false);
  std::filesystem::remove_all(dir);
}

}  // namespace
