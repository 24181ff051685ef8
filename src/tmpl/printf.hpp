// Go's fmt printing: Sprintf with Go's verbs and flags, and the default forms of
// every value kind. Templates (print, printf, println) and log lines share it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace tmpl {

std::string sprintf(std::string_view format, std::span<const Value> args);
std::string sprint(std::span<const Value> args);    // Go's fmt.Sprint spacing rules
std::string sprintln(std::span<const Value> args);  // Go's fmt.Sprintln

// A value as Go's fmt prints it under one verb ("%#v", "%+v"), for the lines that log
// replies and update sets. Pass the result through core::logSafe like any outside text.
std::string formatValue(std::string_view verb, const Value& v);

}  // namespace tmpl
