// The request lines the handlers share. Path, method and User-Agent come from the
// request, so each goes through core::logSafe.
#pragma once

#include "http/message.hpp"

namespace pages {

// "GET '%s' from %v on %v": the word GET whatever the method.
void logRequest(const http::Request& r);
// "%s '%s' from %v on %v" with the real method.
void logMethodRequest(const http::Request& r);
// "GET '/' from %v on %v".
void logRootRequest(const http::Request& r);
// "[404] GET '%s' from %v on %v".
void logNotFound(const http::Request& r);

}  // namespace pages
