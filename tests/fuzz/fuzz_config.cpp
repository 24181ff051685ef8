// The configuration reader over arbitrary TOML text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/config.hpp"
#include "fuzz_check.hpp"

// Each input must end in one of two ways: a config whose limits hold, or an error with the fixed
// prefix.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = core::decodeConfig(text, "fuzz.toml");
  if (r) {
    const core::config& out = *r;
    // The braced list deduces a single element type, so these ten fields must share one; zero
    // fails as well as negatives.
    for (auto n : {out.WorkerThreads, out.HeaderTimeout, out.BodyTimeout, out.WriteTimeout,
                   out.IdleTimeout, out.MaxHeaderBytes, out.MaxBodyBytes, out.BackendConnectTimeout,
                   out.BackendTimeout, out.BackendMaxReplyBytes})
      FUZZ_CHECK(n > 0, "limits and durations are positive");
  } else {
    FUZZ_CHECK(r.error().starts_with("error parsing config file: "), "error text has its prefix");
  }
  return 0;
}
