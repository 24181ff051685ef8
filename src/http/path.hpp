// Path cleaning with the semantics of Go's path.Clean.
#pragma once

#include <string>
#include <string_view>

namespace http {

// Lexically cleans a slash-separated path: collapses "//", drops "." segments, resolves
// ".." against the previous segment ("/.." stays "/"), removes a trailing slash.
// An empty path gives ".".
std::string cleanPath(std::string_view p);

// The request-path form used by the router: always rooted, trailing slash kept.
std::string cleanRequestPath(std::string_view p);

}  // namespace http
