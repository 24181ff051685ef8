// The form reader: query string, URL-encoded and multipart bodies.
// Input: method line, Content-Type line, raw query line, then the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "http/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  http::Request r;
  r.method = std::string(in.line());
  if (auto ct = in.line(); !ct.empty()) r.headers.add("Content-Type", std::string(ct));
  r.rawQuery = std::string(in.line());
  r.body = std::string(in.rest());

  auto err = r.parseForm();
  FUZZ_CHECK(r.parseForm() == err, "parsing twice gives the same answer");
  const http::Values& values = r.form();
  for (const auto& [name, list] : values) {
    FUZZ_CHECK(!list.empty(), "a listed name has a value");
    FUZZ_CHECK(r.formValue(name) == list.front(), "formValue is the first value");
    // Nothing can be decoded out of thin air: every value fits in what was sent.
    FUZZ_CHECK(list.front().size() <= size, "value no longer than the input");
  }
  if (!err) FUZZ_CHECK(!err.error().empty(), "an error says why");
  if (auto within = r.withinFormLimits(); !within) {
    FUZZ_CHECK(!err.has_value(), "a form past its bounds is also reported by parseForm");
    FUZZ_CHECK(!r.body.empty(), "only a body can be past the bounds");
  }
  return 0;
}
