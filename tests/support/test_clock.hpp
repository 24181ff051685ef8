// A clock that stands still until a test moves it: time-outs, windows and dates are
// then exact, and nobody waits for them.
#pragma once

#include <chrono>
#include <ctime>
#include <mutex>

#include "util/clock.hpp"

namespace testsupport {

class TestClock final : public util::Clock {
 public:
  // Starts at the real time, so cookies and dates made outside the clock still fit.
  TestClock()
      : wall_(std::chrono::system_clock::now()), steady_(std::chrono::steady_clock::now()) {}

  std::chrono::system_clock::time_point wall() const override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  std::chrono::steady_clock::time_point steady() const override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  // Both clocks move on together.
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }
  // The wall clock at this local date and time (the steady clock keeps its place).
  void setLocal(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    std::lock_guard lock(mu_);
    wall_ = std::chrono::system_clock::from_time_t(std::mktime(&t));
  }

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_;
};

}  // namespace testsupport
