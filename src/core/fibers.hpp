// Handlers run as fibers: ordinary blocking code, each on a small stack of its own, on a
// few threads. A wait on the network (a backend call) suspends only its fiber, so the
// thread runs other requests meanwhile. Boost.Context stays inside fibers.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace core {

class FiberPool {
 public:
  // `threads` threads run the fibers; each fiber stays on the thread that started it.
  explicit FiberPool(std::size_t threads);
  ~FiberPool();  // join()
  FiberPool(const FiberPool&) = delete;
  FiberPool& operator=(const FiberPool&) = delete;

  // Runs task as a new fiber, in order of posting. Refused (false) when `maxWaiting`
  // tasks or more already wait for a thread beyond the idle ones, or after join().
  bool tryPost(std::function<void()> task, std::size_t maxWaiting);
  // Takes no more tasks, waits until every fiber has ended, stops the threads.
  void join();
  // Fibers started and not yet ended (running or waiting on the network).
  std::size_t fibers() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Called once, from any thread, to end a wait.
using Resume = std::function<void()>;

// Suspends the calling fiber until the Resume handed to `begin` is called; on a thread
// that runs no fiber, blocks the thread instead. `begin` runs at once, on the caller.
void waitFor(const std::function<void(Resume)>& begin);

// Whether the caller runs on a fiber of a FiberPool.
bool onFiber();

// A thread-local pointer that belongs to the request, not the thread: several fibers
// take turns on one thread, so each keeps its own value while suspended. The function
// returns the calling thread's variable; register it during static initialisation.
using FiberLocal = const void*& (*)();
bool followFiber(FiberLocal slot);

}  // namespace core
