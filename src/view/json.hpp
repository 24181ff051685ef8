// The JSON writer behind the template function "marshal": indented, HTML-safe JSON of
// any template value, for placing inside a script element.
#pragma once

#include <optional>
#include <string>

#include "tmpl/value.hpp"

namespace view {

// Records in field order under their JSON keys, maps in key order, shortest floats at
// their own precision, byte sequences as padded base64, absent sequences as null; laid
// out with the prefix " " and the indent " ". nullopt when the value cannot be encoded
// (NaN, infinity, functions, times outside years 0-9999).
std::optional<std::string> marshalJSON(const tmpl::Value& v);

}  // namespace view
