// Headers that answers carry for safety: no type guessing anywhere; on HTML pages no
// framing, no referrer to other sites and the operator's Content-Security-Policy; and no
// storing in any cache for answers that may hold account data or one-time messages.
#pragma once

#include <string>

#include "http/message.hpp"

namespace http {

// `storable` is true for answers a cache may keep (static files with their validators);
// a redirect is never kept, whatever it answers.
void addSecurityHeaders(ResponseWriter& w, const std::string& contentSecurityPolicy,
                        bool storable);

}  // namespace http
