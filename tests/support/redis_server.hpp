// A redis-server of the test's own on a free loopback port, with no persistence; stopped
// (and restartable on the same port) by the test.
#pragma once

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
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

  // Starts redis-server on the port and waits until it answers as itself. A port handed out
  // as free can be taken by someone else before the server binds it (the tests run
  // side by side): then the server exits and, on a first start, another port is tried;
  // whatever else listens there is never taken for it.
  void start() {
    if (pid_ > 0) return;
    for (int attempt = 0; attempt < 5; ++attempt) {
      spawn();
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        if (servedBy(port_, pid_)) {
          started_ = true;
          return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
          stop();
          throw std::runtime_error("redis-server did not start (scripts/install-deps)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!started_) port_ = freePort();  // a restart keeps the port the test knows
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("redis-server could not listen on port " + std::to_string(port_));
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
  void spawn() {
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
  }

  // Whether the Redis server answering on the port is this one's child (not merely
  // something listening there, nor another test's Redis): INFO names its process id.
  static bool servedBy(unsigned short port, pid_t pid) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string reply;
    const std::string want = "process_id:" + std::to_string(pid) + "\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::send(fd, "INFO server\r\n", 13, MSG_NOSIGNAL) == 13) {
      char chunk[4096];
      while (reply.find(want) == std::string::npos && reply.size() < 65536) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    return reply.find(want) != std::string::npos;
  }

  unsigned short port_;
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace testsupport
