/*
 * Reads both times from std::chrono through one shared, stateless object handed out by reference.
 */
#include "util/clock.hpp"

namespace util {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

const Clock& systemClock() {
  // Built on the first call, once even if threads race for it.
  static const SystemClock clock;
  return clock;
}

}  // namespace util
