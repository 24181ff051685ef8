// The configuration reader over arbitrary TOML text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/config.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  core::config out;
  out.Port = "unchanged";
  auto r = core::decodeConfig(text, "fuzz.toml", out);
  if (r) {
    for (auto n : {out.WorkerThreads, out.HeaderTimeout, out.BodyTimeout, out.WriteTimeout,
                   out.IdleTimeout, out.MaxHeaderBytes, out.MaxBodyBytes, out.BackendConnectTimeout,
                   out.BackendTimeout, out.BackendMaxReplyBytes})
      FUZZ_CHECK(n > 0, "limits and durations are positive");
  } else {
    FUZZ_CHECK(r.error().starts_with("error parsing config file: "), "error text has its prefix");
    // A failed read leaves the caller's record alone.
    FUZZ_CHECK(out.Port == "unchanged", "failure leaves the record untouched");
  }
  return 0;
}
