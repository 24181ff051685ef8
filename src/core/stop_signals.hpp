// SIGTERM and SIGINT as an orderly stop: the first one asks the program to finish what it
// is doing, a second one ends the process at once.
#pragma once

#include <functional>
#include <string_view>

namespace core {

// Blocks both signals in the calling thread, and so in every thread it starts later
// (call it before any), and starts a thread that waits for them. The first one calls
// onFirst with the signal's name ("SIGTERM") on that thread; a second one is logged and
// ends the process as the signal would by default.
void watchStopSignals(std::function<void(std::string_view signal)> onFirst);

// SIGHUP asks for the configuration to be read again: blocks it, and SIGTERM and SIGINT
// for watchStopSignals (call before starting threads, and before watchStopSignals) and calls onReload on a thread of its own for each
// one; a SIGHUP that arrives while onReload runs is kept and handled after it.
void watchReloadSignal(std::function<void()> onReload);

// A peer or a log pipe that has gone away must not end the process: writes fail with
// EPIPE instead.
void ignoreBrokenPipes();

}  // namespace core
