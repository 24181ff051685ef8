// Runs the prepaid-portal program for a test: its own configuration file and log in a
// temporary folder, a free loopback port, killed when the object goes.
//
//   testsupport::PortalProcess portal({.backendHost = backend.host(), .extraConfig = "..."});
//   portal.signal(SIGTERM);
//   auto status = portal.waitExit(5s);
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/ports.hpp"

namespace testsupport {

// Writes a configuration file into a folder of its own, starts the portal as a child process with
// stdout and stderr sent to files there, and by default polls the port until something accepts. A
// test then signals the child, waits for it, or reads those files back. The constructor, waitExit
// and the destructor share pid_, which is positive only while there is a child left to reap.
class PortalProcess {
 public:
  struct Options {
    std::string backendHost = {};    // URL of [Portals.north]
    int shutdownTimeout = 25;
    std::string baseDir = PORTAL_SOURCE_DIR "/tests/pages/site/";
    std::string hmacKey = std::string(64, 'a');  // hexadecimal
    std::string extraConfig = {};    // top-level settings, before the portal table
    std::vector<std::string> env = {};   // "NAME=value" added to the environment
    std::vector<std::string> args = {};  // added after "-config FILE"
    bool waitUntilListening = true;
  };

  explicit PortalProcess(Options o) : port_(freePort()) {
    // Process id plus port keeps folders apart: process 4200 with port 40001 gets
    // "portal-proc-4200-40001".
    dir_ = std::filesystem::temp_directory_path() /
           ("portal-proc-" + std::to_string(getpid()) + "-" + std::to_string(port_));
    std::filesystem::create_directories(dir_);
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before the child starts. extraConfig has to precede the table header, since TOML assigns
    // later keys to that table.
    std::ofstream(dir_ / "config.toml")
        << "Port = \"127.0.0.1:" << port_ << "\"\n"
        << "BaseDir = \"" << o.baseDir << "\"\n"
        << "HMACKey = \"" << o.hmacKey << "\"\n"
        << "BlockKey = \"" << std::string(32, 'b') << "\"\n"
        << "ShutdownTimeout = " << o.shutdownTimeout << "\n"
        << o.extraConfig << "\n"
        << "[Portals.north]\nName = \"north\"\nURL = \"" << o.backendHost << "\"\n";
    std::string binary = PORTAL_BINARY_DIR "/prepaid-portal";
    std::string config = configPath();
    std::string out = (dir_ / "stdout").string();
    std::string log = (dir_ / "portal.log").string();
    std::vector<std::string> args = {binary, "-config", config};
    args.insert(args.end(), o.args.begin(), o.args.end());
    // Exec closes these descriptors, but the copies dup2 puts on 1 and 2 don't inherit O_CLOEXEC
    // and stay open.
    int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int so = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = spawnChild(std::move(args), {.stdoutFd = so, .stderrFd = err}, o.env);
    ::close(err);
    ::close(so);
    if (!o.waitUntilListening) return;
    // Reaching the deadline only ends the wait; nothing is thrown.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!accepts(port_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~PortalProcess() {
    // After waitExit has reaped the child pid_ is -1, and kill(-1, ...) would signal every process
    // the test may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Blocks until the child is gone, so it can't write into the folder during removal and
      // leaves no zombie.
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  PortalProcess(const PortalProcess&) = delete;
  PortalProcess& operator=(const PortalProcess&) = delete;

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string configPath() const { return (dir_ / "config.toml").string(); }
  const std::filesystem::path& dir() const { return dir_; }
  void signal(int sig) { kill(pid_, sig); }

  // The wait status, or nothing when the process still runs after `limit`.
  std::optional<int> waitExit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The check comes before the clock, so a zero limit still polls once. The result is a raw
    // status, to be decoded with WIFEXITED, WTERMSIG and the like.
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }
  std::string log() const { return read(dir_ / "portal.log"); }
  std::string out() const { return read(dir_ / "stdout"); }

 private:
  // A file that can't be opened reads as an empty string.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  unsigned short port_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
