#include "core/service_manager.hpp"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace core {

void notifyReady() {
  sd_notify(0, "READY=1");
}

void notifyStopping() {
  sd_notify(0, "STOPPING=1");
}

Watchdog::Watchdog(std::function<bool(std::chrono::milliseconds within)> alive) {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::microseconds(usec / 2));
  thread_ = std::thread([this, interval, alive = std::move(alive)] {
    std::unique_lock lock(mu_);
    while (!done_) {
      auto next = std::chrono::steady_clock::now() + interval;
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
