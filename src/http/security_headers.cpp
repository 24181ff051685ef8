/*
 * Completes an answer's headers from what the handler already set, so it has to run after the
 * content type and any Location are final; set replaces earlier values.
 */
#include "http/security_headers.hpp"

#include "http/text.hpp"
#include "util/ascii.hpp"

namespace http {

void addSecurityHeaders(ResponseWriter& w, const std::string& contentSecurityPolicy,
                        bool storable) {
  Headers& h = w.header();
  h.set("X-Content-Type-Options", "nosniff");
  if (!storable || h.has("Location")) h.set("Cache-Control", "no-store");
  std::string_view type = h.get("Content-Type");
  // Parameters are cut off: "text/html; charset=utf-8" compares as "text/html".
  std::string_view essence = type.substr(0, type.find(';'));
  if (!util::equalFold(trimSpace(essence), "text/html")) return;
  h.set("X-Frame-Options", "DENY");
  h.set("Referrer-Policy", "same-origin");
  if (!contentSecurityPolicy.empty()) h.set("Content-Security-Policy", contentSecurityPolicy);
}

}  // namespace http
