// The route table: the four static trees, then the ten page handlers.
#pragma once

#include <string>
#include <string_view>

#include "http/router.hpp"

namespace pages {

// baseDir is joined to each tree's directory by plain concatenation, as configured.
void registerRoutes(http::Router& router, const std::string& baseDir);
// Whether path lies in one of the static trees (a file, a listing or a redirect).
bool isStaticPath(std::string_view path);

}  // namespace pages
