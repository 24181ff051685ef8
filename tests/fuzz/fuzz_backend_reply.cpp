// The backend reply decoder, and what the pages do next with a decoded reply: print it
// Go-style and write it as JSON for the page scripts.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/decode.hpp"
#include "backend/records.hpp"
#include "view/record_value.hpp"
#include "fuzz_check.hpp"
#include "tmpl/printf.hpp"
#include "view/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto r = backend::decodeAPIResponse(body);
  if (!r) FUZZ_CHECK(!r.error().text.empty(), "a failure says why");
  const backend::APIResponse& reply = r ? *r : r.error().partial;

  // Partial records are used too (the caller logs the error and goes on).
  tmpl::Value v = view::toValue(reply);
  tmpl::Value args[] = {v};
  (void)tmpl::sprintf("%+v %#v", args);

  if (auto json = view::marshalJSON(v)) {
    boost::system::error_code ec;
    boost::json::parse(*json, ec);
    FUZZ_CHECK(!ec, "marshalled reply is valid JSON");
    FUZZ_CHECK(json->find("</") == std::string::npos, "marshalled JSON is safe in a script");
  }
  return 0;
}
