// Escaping for HTML contexts: text, RCDATA, attribute values (quoted and unquoted),
// attribute names and comments; and the HTML readings the transition functions share.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace tmpl::esc {

std::string htmlEscaper(std::span<const Value> args);
std::string attrEscaper(std::span<const Value> args);
std::string rcdataEscaper(std::span<const Value> args);
std::string nospaceEscaper(std::span<const Value> args);
std::string htmlNameFilter(std::span<const Value> args);
std::string commentEscaper(std::span<const Value> args);

// The text of an HTML fragment without its tags and comments.
std::string stripTags(std::string_view html);
// Character references decoded, as a browser reads an attribute value.
std::string htmlUnescape(std::string_view s);

}  // namespace tmpl::esc
