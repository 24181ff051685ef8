// The portal program itself, stopped by signals the way systemd and a terminal stop it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "pages/http_client.hpp"
#include "support/demo_backend.hpp"
#include "support/portal_process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::accepts;

class Portal : public testsupport::PortalProcess {
 public:
  Portal(const std::string& backendHost, int shutdownTimeout)
      : PortalProcess({.backendHost = backendHost, .shutdownTimeout = shutdownTimeout}) {}
};

// Starts a sign-in that the backend answers after delayMs, and waits until the backend
// has it.
std::future<pagetest::Response> slowSignIn(testsupport::DemoBackend& backend, Portal& portal,
                                           int delayMs) {
  backend.script(R"([{"status":200,"delayMs":)" + std::to_string(delayMs) +
                 R"(,"body":"{\"login\":\"alice\"}"}])");
  auto answer = std::async(std::launch::async, [port = portal.port()] {
    pagetest::Browser b(port);
    return b.post("/login", pagetest::form({{"portal", "north"},
                                            {"account", "1001"},
                                            {"password", "pw"}}));
  });
  auto deadline = Clock::now() + 10s;
  while (backend.stats().requests == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return answer;
}

class StopTest : public ::testing::Test {
 protected:
  testsupport::DemoBackend backend;
};

TEST_F(StopTest, SigtermLetsTheRequestInFlightFinishThenExitsZero) {
  Portal portal(backend.host(), 25);
  ASSERT_TRUE(accepts(portal.port())) << portal.log();
  auto answer = slowSignIn(backend, portal, 1500);
  ASSERT_EQ(backend.stats().requests, 1);
  portal.signal(SIGTERM);
  auto closing = Clock::now() + 3s;
  while (accepts(portal.port()) && Clock::now() < closing) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(accepts(portal.port()));  // no new connections while stopping

  auto r = answer.get();
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "/overview");
  EXPECT_FALSE(r.setCookies().empty());
  auto status = portal.waitExit(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << portal.log();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << portal.log();
  auto log = portal.log();
  EXPECT_NE(log.find("[INFO] SIGTERM received: shutting down, waiting up to 25s for requests in "
                     "flight\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[INFO] shutdown complete\n"), std::string::npos) << log;
}

TEST_F(StopTest, ABackendSlowerThanTheShutdownTimeoutDoesNotHoldTheStop) {
  Portal portal(backend.host(), 1);
  ASSERT_TRUE(accepts(portal.port())) << portal.log();
  auto answer = slowSignIn(backend, portal, 8000);
  auto began = Clock::now();
  portal.signal(SIGTERM);
  auto status = portal.waitExit(5s);
  ASSERT_TRUE(status) << "still running 5 s after SIGTERM";
  EXPECT_LT(Clock::now() - began, 2500ms);
  ASSERT_TRUE(WIFEXITED(*status)) << portal.log();
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE(portal.log().find("[ERROR] shutdown: http: 1 connection still open after 1s; "
                              "exiting\n"),
            std::string::npos)
      << portal.log();
  EXPECT_EQ(answer.get().status, 0);  // cut off, no answer
}

TEST_F(StopTest, ASecondSignalEndsTheProcessAtOnce) {
  Portal portal(backend.host(), 25);
  ASSERT_TRUE(accepts(portal.port())) << portal.log();
  auto answer = slowSignIn(backend, portal, 8000);
  portal.signal(SIGTERM);
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(portal.waitExit(0ms)) << "a request is in flight: the first signal must wait";
  auto began = Clock::now();
  portal.signal(SIGINT);
  auto status = portal.waitExit(5s);
  ASSERT_TRUE(status);
  EXPECT_LT(Clock::now() - began, 2s);
  ASSERT_TRUE(WIFSIGNALED(*status)) << portal.log();
  EXPECT_EQ(WTERMSIG(*status), SIGINT);
  EXPECT_NE(portal.log().find("[WARN] SIGINT received again: exiting now\n"), std::string::npos)
      << portal.log();
  answer.wait();
}

// Three clients sending a body a byte at a time, slower than any time-out allows to
// finish before the stop's deadline: they are answered 503 at once and the stop is clean.
TEST_F(StopTest, SlowSendersDoNotHoldTheStop) {
  Portal portal(backend.host(), 25);
  ASSERT_TRUE(accepts(portal.port())) << portal.log();
  std::vector<int> senders;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(portal.port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    std::string head =
        "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\nportal=";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    senders.push_back(fd);
  }
  for (int i = 0; i < 3; ++i) {
    for (int fd : senders) ::send(fd, "n", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(100ms);
  }
  auto began = Clock::now();
  portal.signal(SIGTERM);
  auto status = portal.waitExit(10s);
  ASSERT_TRUE(status) << "still running 10 s after SIGTERM";
  EXPECT_LT(Clock::now() - began, 3s);
  ASSERT_TRUE(WIFEXITED(*status)) << portal.log();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << portal.log();
  EXPECT_NE(portal.log().find("[INFO] shutdown complete\n"), std::string::npos) << portal.log();
  for (int fd : senders) {
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 12);
    EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 503");
    ::close(fd);
  }
}

}  // namespace
