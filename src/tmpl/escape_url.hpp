// Escaping for URL contexts: whole URLs (scheme filter), their parts, and srcset lists.
#pragma once

#include <span>
#include <string>

#include "tmpl/value.hpp"

namespace tmpl::esc {

std::string urlFilter(std::span<const Value> args);
std::string urlEscaper(std::span<const Value> args);
std::string urlNormalizer(std::span<const Value> args);
std::string srcsetEscaper(std::span<const Value> args);

}  // namespace tmpl::esc
