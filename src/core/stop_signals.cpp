#include "core/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <string>
#include <thread>

#include "core/log.hpp"

namespace core {

namespace {

std::string_view signalName(int sig) {
  return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "signal";
}

}  // namespace

void watchStopSignals(std::function<void(std::string_view signal)> onFirst) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onFirst = std::move(onFirst)] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    // The second signal must be heard while the first one's work goes on.
    std::thread([set] {
      int again = 0;
      if (sigwait(&set, &again) != 0) return;
      logHandler("warn", std::string(signalName(again)) + " received again: exiting now");
      signal(again, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, again);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      raise(again);
    }).detach();
    onFirst(signalName(sig));
  }).detach();
}

void watchReloadSignal(std::function<void()> onReload) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  // The stop signals too: this thread must never take one watchStopSignals waits for.
  sigset_t all = set;
  sigaddset(&all, SIGTERM);
  sigaddset(&all, SIGINT);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // An ignored signal never reaches sigwait, and a parent (nohup) may have left it so.
  signal(SIGHUP, SIG_DFL);
  std::thread([set, onReload = std::move(onReload)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) return;
      onReload();
    }
  }).detach();
}

void ignoreBrokenPipes() {
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace core
