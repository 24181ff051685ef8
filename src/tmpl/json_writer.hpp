// JSON text of a template value as Go's encoding/json writes it: the one writer behind
// the escaper's values in scripts and the portal's "marshal" function.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace tmpl {

// Marshal's compact text unless `indent` is set; then MarshalIndent's layout: every
// element of a non-empty list, map or record on a line of its own, starting with
// `prefix` and one `indentUnit` per level, and ": " between key and value.
struct JSONOptions {
  bool indent = false;
  std::string_view prefix;
  std::string_view indentUnit;
};

// Records in field order under their JSON keys, maps in key order, floats with the
// shortest digits of their own precision, strings HTML-safe (<, >, & and U+2028/U+2029
// escaped, invalid UTF-8 as U+FFFD), byte sequences as padded base64, absent sequences
// as null, times as quoted RFC 3339. The error is Go's text for what cannot be encoded:
// NaN and infinities, functions, times outside years 0-9999.
std::expected<std::string, std::string> encodeJSON(const Value& v, const JSONOptions& opts = {});

}  // namespace tmpl
