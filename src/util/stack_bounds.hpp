// Where the running code's stack ends when it is not the thread's own: a fiber's stack.
// Code that measures its stack room (the template walk) asks here first.
#pragma once

#include <cstdint>

namespace util {

// Lowest address of the stack of the fiber running on this thread; 0 on the thread's
// own stack.
std::uintptr_t fiberStackLowest();
// Set by the fiber scheduler around each switch.
void setFiberStackLowest(std::uintptr_t lowest);

}  // namespace util
