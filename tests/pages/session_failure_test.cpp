// The rows where the session cannot take a message: a session that is already written
// (destroyed earlier in the same request) refuses every change.
#include <chrono>

#include "pages/portal_fixture.hpp"
#include "session/codec.hpp"

namespace pagetest {
namespace {

using SessionFailureTest = PortalTest;

// Runs handler inside a real session layer whose session is destroyed first.
http::ResponseWriter runWritten(http::Handler handler, std::string method, std::string path,
                                std::string body = {}) {
  // The keys are built from fixed characters because nothing here depends on a cookie from another
  // run.
  auto keys = session::makeKeySet(std::string(32, 'h'), std::string(16, 'b'));
  session::Manager manager(session::CookieStore(*keys), std::chrono::minutes(30),
                           std::chrono::hours(3));
  auto wrapped = manager.wrap([handler](http::ResponseWriter& w, http::Request& r) {
    // Checked because the whole setup rests on it: were the destroy to fail, the session would
    // still take changes and the handler would not meet the refusal under test.
    EXPECT_TRUE(session::of(r).destroy(w).has_value());
    handler(w, r);
  });
  http::Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = path;
  r.body = std::move(body);
  r.remoteAddr = "127.0.0.1:9";
  r.headers.set("Content-Type", "application/x-www-form-urlencoded");
  http::ResponseWriter w;
  wrapped(w, r);
  return w;
}

constexpr std::string_view kWrittenError = "session is already written";

TEST_F(SessionFailureTest, MessageThatCannotBeStoredIs500WithoutFurtherLines) {
  // Each request is made to need a message at once: the login has no portal, the reset has a
  // portal but no account, and the overview has no user.
  struct Case {
    std::string name;
    http::Handler handler;
    std::string method, path, body;
    std::string skippedLine;  // the row's own line, written only after a good store
  } cases[] = {
      {"login", bound("/login"), "POST", "/login", "", "No portal selected at login screen"},
      {"reset", bound("/reset"), "POST", "/reset", "portal=north",
       "no account number given for password reset"},
      {"access rule", bound("/overview"), "GET", "/overview", "",
       "unauthenticated access to /overview"},
      {"voucher", bound("/plenxcard"), "GET", "/plenxcard", "", ""},
  };
  for (const auto& c : cases) {
    log().clear();
    auto w = runWritten(c.handler, c.method, c.path, c.body);
    EXPECT_EQ(w.status(), 500) << c.name;
    EXPECT_EQ(w.body(), std::string(kWrittenError) + "\n") << c.name;
    // The error replaces the redirect, so a Location set before the failed store must not remain.
    EXPECT_TRUE(w.header().get("Location").empty()) << c.name;
    EXPECT_TRUE(log().has("ERROR", "error writing to session: " + std::string(kWrittenError)))
        << c.name << "\n"
        << log().dump();
    // The voucher case names no line of its own, so there is nothing to count for it.
    if (!c.skippedLine.empty()) {
      EXPECT_EQ(log().count(c.skippedLine), 0u) << c.name;
    }
  }
  // No case may get as far as a backend call, and the total covers all four.
  EXPECT_EQ(backend().stats().requests, 0);
}

TEST_F(SessionFailureTest, LogoutThatCannotDestroyIs500) {
  // The wrapper has already destroyed the session, so the destroy made by /logout is the second
  // one and is refused.
  auto w = runWritten(bound("/logout"), "GET", "/logout");
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), std::string(kWrittenError) + "\n");
  EXPECT_TRUE(log().has("ERROR", "failed to destroy session data: " + std::string(kWrittenError)));
}

TEST_F(SessionFailureTest, TokenRenewalFailureIsFatalLineAnd500) {
  // The backend has to accept the login first, and the form is complete, so that the handler gets
  // as far as renewing the token. Otherwise it would fail at an earlier step.
  reply(R"({"login":"alice"})");
  auto w = runWritten(bound("/login"), "POST", "/login",
                      form({{"portal", "north"}, {"account", "1001"}, {"password", "Pw-s3cret"}}));
  // The line is logged as FATAL, yet the request is still answered and the process goes on.
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), std::string(kWrittenError) + "\n");
  EXPECT_TRUE(
      log().has("FATAL", "failed to regenerate session token: " + std::string(kWrittenError)))
      << log().dump();
}

}  // namespace
}  // namespace pagetest
