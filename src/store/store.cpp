/*
 * Keeps the process's one store behind a mutex; install() swaps it, while earlier callers of
 * shared() still co-own the one they got.
 */
#include "store/store.hpp"

#include <mutex>

namespace store {
namespace {

std::mutex sharedMu;

// Call with sharedMu held: the reference returned is to the shared pointer itself.
std::shared_ptr<Store>& sharedStore() {
  static std::shared_ptr<Store> s = makeMemoryStore();
  return s;
}

}  // namespace

std::shared_ptr<Store> shared() {
  std::lock_guard lock(sharedMu);
  return sharedStore();
}

void install(std::shared_ptr<Store> store) {
  std::lock_guard lock(sharedMu);
  sharedStore() = std::move(store);
}

}  // namespace store
