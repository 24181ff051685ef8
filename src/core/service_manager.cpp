#include "core/service_manager.hpp"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace core {

void notifyReady() {
  sd_notify(0, "READY=1");
}

void notifyStopping() {
  sd_notify(0, "STOPPING=1");
}

void startWatchdog(std::function<bool(std::chrono::milliseconds within)> alive) {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
  auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::microseconds(usec / 2));
  std::thread([interval, alive = std::move(alive)] {
    for (;;) {
      auto next = std::chrono::steady_clock::now() + interval;
      if (!alive || alive(interval / 2)) sd_notify(0, "WATCHDOG=1");
      std::this_thread::sleep_until(next);
    }
  }).detach();
}

}  // namespace core
