// Small text helpers shared by the HTTP layer (ASCII only, as HTTP is).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Strips blanks and tabs at both ends (HTTP optional white space).
std::string_view trimSpace(std::string_view s);

// IMF-fixdate, as in "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::time_t t);
// Accepts IMF-fixdate, RFC 850 and asctime forms; nullopt when none fits.
std::optional<std::time_t> parseHttpDate(std::string_view s);

// Percent-decodes a URL path ("+" stays "+"); nullopt on a malformed escape.
std::optional<std::string> unescapePath(std::string_view s);
// Escapes a decoded path for a Location header or a link.
std::string escapePath(std::string_view s);
// Escapes &, <, >, " and ' for HTML text and attributes.
std::string htmlEscape(std::string_view s);

}  // namespace http
