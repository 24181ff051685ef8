#include "http/security_headers.hpp"

#include "http/text.hpp"

namespace http {

void addSecurityHeaders(ResponseWriter& w, const std::string& contentSecurityPolicy) {
  std::string_view type = w.header().get("Content-Type");
  std::string_view essence = type.substr(0, type.find(';'));
  if (!equalFold(trimSpace(essence), "text/html")) return;
  Headers& h = w.header();
  h.set("X-Frame-Options", "DENY");
  h.set("Referrer-Policy", "same-origin");
  h.set("X-Content-Type-Options", "nosniff");
  if (!contentSecurityPolicy.empty()) h.set("Content-Security-Policy", contentSecurityPolicy);
}

}  // namespace http
