/*
 * Talks to systemd through libsystemd: state messages, the inherited socket and a watchdog thread.
 * The thread waits on a condition variable between reports, so the destructor can end it without
 * sitting out an interval.
 */
#include "core/service_manager.hpp"

#include <systemd/sd-daemon.h>

#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace core {

void notifyReady() {
  sd_notify(0, "READY=1");
}

void notifyStopping() {
  sd_notify(0, "STOPPING=1");
}

std::expected<std::optional<int>, std::string> inheritedListener() {
  // The argument 1 removes the variables, so child processes do not take the socket for theirs.
  int n = sd_listen_fds(1);
  if (n < 0) return std::unexpected("socket activation: " + std::string(std::strerror(-n)));
  if (n == 0) return std::nullopt;
  if (n > 1)
    return std::unexpected("socket activation: " + std::to_string(n) +
                           " sockets passed; the portal takes one (ListenStream once)");
  int fd = SD_LISTEN_FDS_START;
  // The first test wants a listening stream socket of whatever family, the second rules out Unix
  // sockets.
  if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0 || sd_is_socket(fd, AF_UNIX, 0, -1) > 0)
    return std::unexpected("socket activation: descriptor " + std::to_string(fd) +
                           " is not a listening TCP socket");
  return fd;
}

Watchdog::Watchdog(std::function<bool(std::chrono::milliseconds within)> alive) {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  // With WatchdogSec at 30 s, reports are due every 15 s and alive is given 7.5 s.
  auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::microseconds(usec / 2));
  thread_ = std::thread([this, interval, alive = std::move(alive)] {
    std::unique_lock lock(mu_);
    while (!done_) {
      auto next = std::chrono::steady_clock::now() + interval;
      // alive may take a while; without the lock held, the destructor can set done_ meanwhile, and
      // the wait's predicate then sees it at once.
      lock.unlock();
      if (!alive || alive(interval / 2)) sd_notify(0, "WATCHDOG=1");
      lock.lock();
      cv_.wait_until(lock, next, [this] { return done_; });
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace core
