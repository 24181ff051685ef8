// The route table: the four static trees, then the ten page handlers.
#pragma once

#include <string>

#include "http/router.hpp"

namespace pages {

// baseDir is joined to each tree's directory by plain concatenation, as configured.
void registerRoutes(http::Router& router, const std::string& baseDir);

}  // namespace pages
