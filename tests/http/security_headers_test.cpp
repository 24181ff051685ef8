/*
 * Runs http::addSecurityHeaders on a bare ResponseWriter, with no server or socket involved. Each
 * case sets the headers a handler could have left behind, makes one call and reads the header map
 * back. The page headers are expected to follow the content type, the policy header a non-empty
 * policy string, and Cache-Control the storable flag together with Location.
 */
#include <gtest/gtest.h>

#include "http/security_headers.hpp"

namespace {

TEST(SecurityHeaders, HtmlAnswersGetThePageHeaders) {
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
    // The row with an empty string leaves Content-Type unset, so it stands for an answer without a
    // type. It must still get nosniff.
    if (*c.contentType) w.header().set("Content-Type", c.contentType);
    http::addSecurityHeaders(w, "default-src 'self'", false);
    EXPECT_EQ(w.header().get("X-Frame-Options"), c.html ? "DENY" : "") << c.contentType;
    EXPECT_EQ(w.header().get("Referrer-Policy"), c.html ? "same-origin" : "");
    EXPECT_EQ(w.header().get("Content-Security-Policy"), c.html ? "default-src 'self'" : "");
    EXPECT_EQ(w.header().get("X-Content-Type-Options"), "nosniff") << c.contentType;
  }
}

TEST(SecurityHeaders, NoPolicyHeaderWhenNoneIsConfigured) {
  http::ResponseWriter w;
  w.header().set("Content-Type", "text/html; charset=utf-8");
  http::addSecurityHeaders(w, "", false);
  // has() is needed here, because comparing get() with "" could not tell a missing header from an
  // empty one.
  EXPECT_FALSE(w.header().has("Content-Security-Policy"));
  EXPECT_EQ(w.header().get("X-Frame-Options"), "DENY");
}

TEST(SecurityHeaders, OnlyStorableAnswersThatAreNotRedirectsMayBeCached) {
  struct Case {
    const char* name;
    bool storable;
    const char* location;
    const char* presetCacheControl;
    const char* want;
  } cases[] = {
      {"page", false, nullptr, nullptr, "no-store"},
      {"page that asked for caching", false, nullptr, "max-age=600", "no-store"},
      {"redirect from a page", false, "/overview", nullptr, "no-store"},
      {"static file", true, nullptr, nullptr, ""},
      {"static file with its own policy", true, nullptr, "max-age=60", "max-age=60"},
      {"redirect from a static tree", true, "/static/css/", nullptr, "no-store"},
  };
  for (const auto& c : cases) {
    http::ResponseWriter w;
    w.header().set("Content-Type", "text/html; charset=utf-8");
    if (c.location) w.header().set("Location", c.location);
    if (c.presetCacheControl) w.header().set("Cache-Control", c.presetCacheControl);
    http::addSecurityHeaders(w, "", c.storable);
    // An empty want means no Cache-Control was added. A Location wins over storable: the redirect
    // from a static tree still gets "no-store".
    EXPECT_EQ(w.header().get("Cache-Control"), c.want) << c.name;
  }
}

}  // namespace
