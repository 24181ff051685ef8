// The application's one source of time: the wall clock (dates, cookie expiry) and the
// steady clock (windows, back-offs). Passed in, so a test can set and move time instead
// of waiting for it.
#pragma once

#include <chrono>

namespace util {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wall() const = 0;
  virtual std::chrono::steady_clock::time_point steady() const = 0;
};

// The system's clocks.
const Clock& systemClock();

}  // namespace util
