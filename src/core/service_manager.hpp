// Telling systemd how the service is doing (sd_notify): ready, stopping, and alive for
// the watchdog. Outside systemd (no NOTIFY_SOCKET) every call does nothing.
#pragma once

#include <chrono>
#include <functional>

namespace core {

void notifyReady();
void notifyStopping();
// When the unit sets WatchdogSec, starts a thread that reports "alive" twice per
// interval whenever alive(within) says the process still does its work (a stuck
// event loop then gets the service restarted).
void startWatchdog(std::function<bool(std::chrono::milliseconds within)> alive);

}  // namespace core
