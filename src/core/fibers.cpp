#include "core/fibers.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/fiber.hpp>
#include <boost/context/preallocated.hpp>
#include <boost/context/stack_context.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/log_format.hpp"
#include "util/stack_bounds.hpp"

#if defined(BOOST_USE_UCONTEXT)
// The ucontext flavour (sanitizer builds) keeps each thread's current record here; the
// installed library is built for the assembly flavour and lacks it.
namespace boost::context::detail {
namespace {
struct MainRecord {
  fiber_activation_record* record = new fiber_activation_record();
  ~MainRecord() { delete record; }
};
}  // namespace
fiber_activation_record*& fiber_activation_record::current() noexcept {
  thread_local MainRecord main;
  thread_local fiber_activation_record* current = main.record;
  return current;
}
}  // namespace boost::context::detail
#endif

namespace core {
namespace ctx = boost::context;

namespace {

// Virtual size of a fiber's stack: only the pages a request touches take memory. The
// template walk keeps 2 MiB of its stack to itself and 1 MiB in reserve before it moves
// to a thread of its own, so less would send every page walk there.
constexpr std::size_t kStackBytes = std::size_t{4} << 20;
// Stacks kept for reuse when their fibers end (with the pages they touched); beyond,
// a stack goes back to the system.
constexpr std::size_t kKeptStacks = 64;
// The top of a kept stack that stays in memory for the next fiber.
constexpr std::size_t kHotBytes = std::size_t{64} << 10;

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// mmap'd stacks with a guard page below, a few kept for the next fibers.
class StackPool {
 public:
  ~StackPool() {
    for (void* base : kept_) ::munmap(base, kStackBytes);
  }
  // The stack's context (its top and size), or sp null when the system has no room.
  ctx::stack_context allocate() {
    void* base = nullptr;
    {
      std::lock_guard lock(mu_);
      if (!kept_.empty()) {
        base = kept_.back();
        kept_.pop_back();
      }
    }
    if (!base) {
      base = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
      if (base == MAP_FAILED) return {};
      ::mprotect(base, pageSize(), PROT_NONE);  // an overflow faults instead of corrupting
    }
    ctx::stack_context sctx;
    sctx.size = kStackBytes;
    sctx.sp = static_cast<char*>(base) + kStackBytes;
    return sctx;
  }
  void deallocate(ctx::stack_context& sctx) {
    void* base = static_cast<char*>(sctx.sp) - sctx.size;
    bool keep = false;
    {
      std::lock_guard lock(mu_);
      if (kept_.size() < kKeptStacks) {
        kept_.push_back(base);
        keep = true;
      }
    }
    if (!keep) {
      ::munmap(base, sctx.size);
      return;
    }
    // A kept stack holds on to every page a deep request touched; all but the top,
    // which the next request will use anyway, go back to the system.
    ::madvise(base, sctx.size - kHotBytes, MADV_DONTNEED);
  }
  static std::uintptr_t lowest(const ctx::stack_context& sctx) {
    return reinterpret_cast<std::uintptr_t>(sctx.sp) - sctx.size + pageSize();
  }

 private:
  std::mutex mu_;
  std::vector<void*> kept_;
};

// What Boost.Context calls to free a fiber's stack when the fiber ends.
struct StackReturn {
  StackPool* pool;
  ctx::stack_context allocate() { return pool->allocate(); }
  void deallocate(ctx::stack_context& sctx) noexcept { pool->deallocate(sctx); }
};

struct Worker;

struct Fiber {
  FiberPool::Impl* pool = nullptr;
  Worker* owner = nullptr;
  ctx::fiber self;       // the fiber while it is not running
  ctx::fiber scheduler;  // the worker's loop while the fiber runs
  std::function<void()> task;
  std::uintptr_t stackLowest = 0;
  RequestLogFields* logScope = nullptr;  // its request's log fields while suspended
  std::vector<const void*> locals;       // its FiberLocal values while suspended
  bool done = false;
};

std::vector<FiberLocal>& fiberLocals() {
  static std::vector<FiberLocal> slots;
  return slots;
}

// Puts the fiber's values in and keeps the thread's, or the other way round.
void swapLocals(Fiber& f) {
  const auto& slots = fiberLocals();
  for (std::size_t i = 0; i < slots.size(); ++i) std::swap(f.locals[i], slots[i]());
}

struct Worker {
  std::condition_variable wake;
  std::deque<Fiber*> ready;  // resumed waits, run before new tasks
  bool idle = false;
  bool notified = false;  // woken and not yet back at work
  std::thread thread;
};

thread_local Fiber* runningFiber = nullptr;

}  // namespace

struct FiberPool::Impl {
  mutable std::mutex mu;
  std::deque<std::function<void()>> tasks;
  std::vector<std::unique_ptr<Worker>> workers;
  std::size_t idleCount = 0;
  std::size_t live = 0;  // fibers started, not ended
  bool closing = false;
  StackPool stacks;

  // Under mu: the worker stops waiting (it counts as idle until it has woken).
  void wakeLocked(Worker& w) {
    w.notified = true;
    w.wake.notify_one();
  }
  void makeReady(Fiber* f) {
    std::lock_guard lock(mu);
    f->owner->ready.push_back(f);
    wakeLocked(*f->owner);
  }
  void run(Worker& w);
  void start(Worker& w, std::function<void()> task);
  void resume(Fiber* f);
};

void FiberPool::Impl::run(Worker& w) {
  std::unique_lock lock(mu);
  for (;;) {
    if (!w.ready.empty()) {
      Fiber* f = w.ready.front();
      w.ready.pop_front();
      lock.unlock();
      resume(f);
      lock.lock();
      continue;
    }
    if (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      ++live;
      lock.unlock();
      start(w, std::move(task));
      lock.lock();
      continue;
    }
    if (closing && live == 0) {
      for (auto& other : workers) wakeLocked(*other);
      return;
    }
    w.idle = true;
    w.notified = false;
    ++idleCount;
    w.wake.wait(lock);
    w.idle = false;
    w.notified = false;
    --idleCount;
  }
}

void FiberPool::Impl::start(Worker& w, std::function<void()> task) {
  auto* f = new Fiber;
  f->locals.assign(fiberLocals().size(), nullptr);
  f->pool = this;
  f->owner = &w;
  f->task = std::move(task);
  ctx::stack_context sctx = stacks.allocate();
  if (!sctx.sp) {
    // No room for a stack: the request still runs, on the worker's own.
    logLine("fibers: no memory for a fiber's stack; running the request on its thread");
    try {
      f->task();
    } catch (...) {
    }
    delete f;
    std::lock_guard lock(mu);
    --live;
    return;
  }
  f->stackLowest = StackPool::lowest(sctx);
  f->self =
      ctx::fiber(std::allocator_arg, ctx::preallocated(sctx.sp, sctx.size, sctx),
                 StackReturn{&stacks}, [f](ctx::fiber&& loop) {
                   f->scheduler = std::move(loop);
                   try {
                     f->task();
                   } catch (const std::exception& e) {
                     logLine(std::string("fibers: a request ended with an exception: ") + e.what());
                   } catch (...) {
                     logLine("fibers: a request ended with an unknown exception");
                   }
                   f->task = nullptr;
                   f->done = true;
                   return std::move(f->scheduler);
                 });
  resume(f);
}

void FiberPool::Impl::resume(Fiber* f) {
  runningFiber = f;
  RequestLogFields* outside = exchangeCurrentRequest(f->logScope);
  swapLocals(*f);
  util::setFiberStackLowest(f->stackLowest);
  f->self = std::move(f->self).resume();
  util::setFiberStackLowest(0);
  swapLocals(*f);
  f->logScope = exchangeCurrentRequest(outside);
  runningFiber = nullptr;
  if (f->done) {
    delete f;
    std::lock_guard lock(mu);
    if (--live == 0 && closing)
      for (auto& w : workers) wakeLocked(*w);
  }
}

FiberPool::FiberPool(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) impl_->workers.push_back(std::make_unique<Worker>());
  for (auto& w : impl_->workers)
    w->thread = std::thread([impl = impl_.get(), w = w.get()] { impl->run(*w); });
}

FiberPool::~FiberPool() {
  join();
}

bool FiberPool::tryPost(std::function<void()> task, std::size_t maxWaiting) {
  std::lock_guard lock(impl_->mu);
  if (impl_->closing || impl_->tasks.size() >= maxWaiting + impl_->idleCount) return false;
  impl_->tasks.push_back(std::move(task));
  for (auto& w : impl_->workers)
    if (w->idle && !w->notified) {
      impl_->wakeLocked(*w);
      break;
    }
  return true;
}

void FiberPool::join() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
    for (auto& w : impl_->workers) impl_->wakeLocked(*w);
  }
  for (auto& w : impl_->workers)
    if (w->thread.joinable() && w->thread.get_id() != std::this_thread::get_id()) w->thread.join();
}

std::size_t FiberPool::fibers() const {
  std::lock_guard lock(impl_->mu);
  return impl_->live;
}

bool followFiber(FiberLocal slot) {
  fiberLocals().push_back(slot);
  return true;
}

bool onFiber() {
  return runningFiber != nullptr;
}

void waitFor(const std::function<void(Resume)>& begin) {
  Fiber* f = runningFiber;
  if (!f) {
    // A thread of its own (a test, a start-up check): block it.
    struct Signal {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    auto signal = std::make_shared<Signal>();
    begin([signal] {
      std::lock_guard lock(signal->mu);
      signal->done = true;
      signal->cv.notify_all();
    });
    std::unique_lock lock(signal->mu);
    signal->cv.wait(lock, [&] { return signal->done; });
    return;
  }
  // The wait may end before the fiber is off its thread: the owner runs it again only
  // after this switch, so an early Resume just queues it.
  begin([pool = f->pool, f] { pool->makeReady(f); });
  f->scheduler = std::move(f->scheduler).resume();
}

}  // namespace core
