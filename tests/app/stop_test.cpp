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

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

unsigned short freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

bool accepts(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// One prepaid-portal process with its own configuration and log file.
class Portal {
 public:
  Portal(const std::string& backendHost, int shutdownTimeout) : port_(freePort()) {
    dir_ = std::filesystem::temp_directory_path() /
           ("portal-stop-" + std::to_string(getpid()) + "-" + std::to_string(port_));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "config.toml")
        << "Port = \"127.0.0.1:" << port_ << "\"\n"
        << "BaseDir = \"" PORTAL_SOURCE_DIR "/tests/pages/site/\"\n"
        << "HMACKey = \"" << std::string(64, 'a') << "\"\n"
        << "BlockKey = \"" << std::string(32, 'b') << "\"\n"
        << "ShutdownTimeout = " << shutdownTimeout << "\n"
        << "[Portals.north]\nName = \"north\"\nURL = \"" << backendHost << "\"\n";
    std::string binary = PORTAL_BINARY_DIR "/prepaid-portal";
    std::string config = (dir_ / "config.toml").string();
    std::string log = (dir_ / "portal.log").string();
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDERR_FILENO);
      execl(binary.c_str(), binary.c_str(), "-config", config.c_str(), nullptr);
      _exit(127);
    }
    auto deadline = Clock::now() + 30s;
    while (!accepts(port_) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }
  ~Portal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  unsigned short port() const { return port_; }
  void signal(int sig) { kill(pid_, sig); }
  // The wait status, or nothing when the process still runs after `limit`.
  std::optional<int> waitExit(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
  }
  std::string log() const {
    std::ifstream in(dir_ / "portal.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  unsigned short port_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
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
  std::this_thread::sleep_for(200ms);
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

}  // namespace
