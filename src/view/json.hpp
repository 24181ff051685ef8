// The JSON behind the template function "marshal": the engine's JSON writer
// (tmpl/json_writer.hpp) laid out indented, for placing inside a script element.
#pragma once

#include <optional>
#include <string>

#include "tmpl/value.hpp"

namespace view {

// Go's MarshalIndent(v, " ", " "): records in field order under their JSON keys, maps
// in key order, shortest floats at their own precision, HTML-safe strings, byte
// sequences as padded base64, absent sequences as null. nullopt when the value cannot
// be encoded (NaN, infinity, functions, times outside years 0-9999).
std::optional<std::string> marshalJSON(const tmpl::Value& v);

}  // namespace view
