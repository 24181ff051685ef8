// Telling systemd how the service is doing (sd_notify): ready, stopping, and alive for
// the watchdog. Outside systemd (no NOTIFY_SOCKET) every call does nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <optional>
#include <string>
#include <functional>
#include <mutex>
#include <thread>

namespace core {

void notifyReady();
void notifyStopping();

// The listening socket systemd passed (socket activation: LISTEN_FDS, LISTEN_PID), or
// nothing when it passed none; an error when it passed more than one or one that is not
// a listening TCP socket. The environment variables are removed either way.
std::expected<std::optional<int>, std::string> inheritedListener();

// When the unit sets WatchdogSec, runs a thread that reports "alive" twice per interval
// whenever alive(within) says the process still does its work (a stuck event loop then
// gets the service restarted). The thread ends with the object, before whatever alive
// looks at is gone.
class Watchdog {
 public:
  explicit Watchdog(std::function<bool(std::chrono::milliseconds within)> alive);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace core
