// Escaping for CSS contexts: strings and identifiers, and whole property values.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace tmpl::esc {

std::string cssEscaper(std::span<const Value> args);
std::string cssValueFilter(std::span<const Value> args);

// CSS escapes ("\26 ", "\&") decoded.
std::string decodeCSS(std::string_view s);
// Characters of CSS names (nmchar), ASCII and beyond.
bool isCSSNmchar(char32_t r);

}  // namespace tmpl::esc
