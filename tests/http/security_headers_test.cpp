#include <gtest/gtest.h>

#include "http/security_headers.hpp"

namespace {

TEST(SecurityHeaders, OnlyHtmlAnswersGetThem) {
  struct Case {
    const char* contentType;
    bool html;
  } cases[] = {
      {"text/html; charset=utf-8", true},
      {"TEXT/HTML", true},
      {" text/html ;charset=utf-8", true},
      {"text/plain; charset=utf-8", false},
      {"text/css; charset=utf-8", false},
      {"application/json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    http::ResponseWriter w;
    if (*c.contentType) w.header().set("Content-Type", c.contentType);
    http::addSecurityHeaders(w, "default-src 'self'");
    EXPECT_EQ(w.header().get("X-Frame-Options"), c.html ? "DENY" : "") << c.contentType;
    EXPECT_EQ(w.header().get("Referrer-Policy"), c.html ? "same-origin" : "");
    EXPECT_EQ(w.header().get("X-Content-Type-Options"), c.html ? "nosniff" : "");
    EXPECT_EQ(w.header().get("Content-Security-Policy"), c.html ? "default-src 'self'" : "");
  }
}

TEST(SecurityHeaders, NoPolicyHeaderWhenNoneIsConfigured) {
  http::ResponseWriter w;
  w.header().set("Content-Type", "text/html; charset=utf-8");
  http::addSecurityHeaders(w, "");
  EXPECT_FALSE(w.header().has("Content-Security-Policy"));
  EXPECT_EQ(w.header().get("X-Frame-Options"), "DENY");
}

}  // namespace
