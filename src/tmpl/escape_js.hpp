// Escaping for JavaScript contexts: values (as JSON), string, regular expression and
// template literals.
#pragma once

#include <span>
#include <string>

#include "tmpl/value.hpp"

namespace tmpl::esc {

std::string jsValEscaper(std::span<const Value> args);
std::string jsStrEscaper(std::span<const Value> args);
std::string jsRegexpEscaper(std::span<const Value> args);
std::string jsTmplLitEscaper(std::span<const Value> args);

// ASCII identifier characters, the ones that decide whether a '/' divides.
bool isJSIdentPart(char32_t r);

}  // namespace tmpl::esc
