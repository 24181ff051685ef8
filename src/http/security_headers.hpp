// Headers that every HTML page carries: no framing, no referrer to other sites, no
// type guessing, and the operator's Content-Security-Policy when one is configured.
#pragma once

#include <string>

#include "http/message.hpp"

namespace http {

// Adds the headers when the answer is HTML (by its Content-Type); other answers are
// left alone.
void addSecurityHeaders(ResponseWriter& w, const std::string& contentSecurityPolicy);

}  // namespace http
