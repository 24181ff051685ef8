/*
 * Keeps one address per thread, 0 until the setter first runs there.
 */
#include "util/stack_bounds.hpp"

namespace util {
namespace {
thread_local std::uintptr_t fiberLowest = 0;
}

std::uintptr_t fiberStackLowest() {
  return fiberLowest;
}

void setFiberStackLowest(std::uintptr_t lowest) {
  fiberLowest = lowest;
}

}  // namespace util
