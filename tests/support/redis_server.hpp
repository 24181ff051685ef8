// A redis-server of the test's own on a free loopback port, with no persistence; stopped
// (and restartable on the same port) by the test.
#pragma once

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/ports.hpp"

namespace testsupport {

class RedisServer {
 public:
  RedisServer() : port_(freePort()) { start(); }
  ~RedisServer() { stop(); }
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  unsigned short port() const { return port_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  void start() {
    if (pid_ > 0) return;
    std::vector<std::string> args = {"redis-server", "--port", std::to_string(port_),
                                     "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                                     "--daemonize", "no", "--loglevel", "warning",
                                     // A replica's full sync writes a file even so: not
                                     // in the source tree the tests run in.
                                     "--dir", std::filesystem::temp_directory_path().string(),
                                     "--dbfilename", "portal-test-" + std::to_string(port_) + ".rdb"};
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawnChild(std::move(args), {.stdoutFd = devnull});
    ::close(devnull);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts(port_)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("redis-server did not start (scripts/install-deps)");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::temp_directory_path() /
                                ("portal-test-" + std::to_string(port_) + ".rdb"),
                            ec);
  }

 private:
  unsigned short port_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
