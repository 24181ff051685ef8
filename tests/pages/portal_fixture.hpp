// The integration fixture: the real server stack (session layer around the router from
// registerRoutes) on a loopback port, a scripted demo backend, and the captured log.
// Each test builds its own application context from its own configuration.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "pages/http_client.hpp"
#include "pages/routes.hpp"
#include "pages/context.hpp"
#include "pages/site.hpp"
#include "store/store.hpp"
#include "support/demo_backend.hpp"
#include "support/fake_backend.hpp"
#include "support/test_clock.hpp"

namespace pagetest {

// Values that must never reach the log in the clear.
inline const std::vector<std::string> kSecrets = {
    "Pw-s3cret", "NewPw-s3cret", "555-0199", "4111111111111111", "4111 1111",
    "cv9q7",     "mX1",          "yX2099",   "VCH-778899",       "SysPass-s3cret"};
constexpr std::string_view kPassword = "Pw-s3cret";
// The one origin besides the portal's own that may post to the test stack.
constexpr std::string_view kTrustedOrigin = "https://www.utility.example";

class CapturedLog {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Lines that end with "[LEVEL] text" (the date prefix is skipped).
  bool has(std::string_view level, std::string_view text) const {
    std::string want = "[" + std::string(level) + "] " + std::string(text) + "\n";
    for (const auto& l : lines())
      if (l.ends_with(want)) return true;
    return false;
  }
  // A line "[LEVEL] <prefix>...<suffix>".
  bool hasLine(std::string_view level, std::string_view prefix, std::string_view suffix) const {
    std::string head = "[" + std::string(level) + "] " + std::string(prefix);
    std::string tail = std::string(suffix) + "\n";
    for (const auto& l : lines()) {
      auto at = l.find(head);
      if (at != std::string::npos && l.ends_with(tail) &&
          l.size() >= at + head.size() + suffix.size())
        return true;
    }
    return false;
  }
  // The request line of a page: "[INFO] <METHOD> '<path>' from 127.0.0.1:<port> on <agent>".
  bool hasRequestLine(std::string_view method, std::string_view path) const {
    return hasLine("INFO", std::string(method) + " '" + std::string(path) + "' from 127.0.0.1:",
                   " on pages-test/1.0");
  }
  std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& l : lines())
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  std::string dump() const {
    std::string out;
    for (const auto& l : lines()) out += l;
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// One configuration's site: its context, its routes and the handler main would serve.
using Site = pages::Site;

// Started once for the whole binary; serves the site the running test last built.
struct Stack {
  std::unique_ptr<testsupport::DemoBackend> backend;
  std::unique_ptr<http::Server> server;
  CapturedLog log;

  std::shared_ptr<const Site> current() const {
    std::lock_guard lock(mu);
    return site;
  }
  // Requests already in flight finish with the site they started with.
  void replace(std::shared_ptr<const Site> next) {
    std::lock_guard lock(mu);
    site = std::move(next);
  }

 private:
  mutable std::mutex mu;
  std::shared_ptr<const Site> site;
};
Stack& stack();

// The baseline configuration every test starts from.
core::config baseConfig();
// Builds the site of a configuration (with this store, clock and backend: none, the
// client of the demo backend) and serves it from now on.
void serve(const core::config& settings, std::shared_ptr<store::Store> store,
           std::shared_ptr<const util::Clock> clock = nullptr,
           std::shared_ptr<const backend::Backend> backend = nullptr);

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = baseConfig();
    clock_ = std::make_shared<testsupport::TestClock>();
    store_ = store::makeMemoryStore({.clock = steadyOf(clock_)});
    apply();
    backend().reset();
    log().clear();
  }

  // The test's configuration: change it, then apply() before the requests it affects.
  core::config& settings() { return settings_; }
  void apply() { serve(settings_, store_, clock_, backend_); }
  // The site's clock: it moves only when the test moves it.
  testsupport::TestClock& clock() { return *clock_; }
  static store::Clock steadyOf(std::shared_ptr<const util::Clock> c) {
    return [c = std::move(c)] { return c->steady(); };
  }
  // The shared state of the test's site (failed sign-ins, revocations); apply() after.
  void useStore(std::shared_ptr<store::Store> s) { store_ = std::move(s); }
  // The backend the site calls instead of the client of the demo backend; apply() after.
  void useBackend(std::shared_ptr<const backend::Backend> b) { backend_ = std::move(b); }
  void TearDown() override {
    for (const auto& line : log().lines())
      for (const auto& secret : kSecrets)
        EXPECT_EQ(line.find(secret), std::string::npos) << "secret in log line: " << line;
  }

  static testsupport::DemoBackend& backend() { return *stack().backend; }
  static CapturedLog& log() { return stack().log; }
  static Browser browser() { return Browser(stack().server->port()); }

  // Queues one backend reply with status 200 and this JSON body.
  static void reply(std::string_view json, int status = 200) {
    std::string body;
    for (char c : json) {
      if (c == '\n') {
        body += "\\n";
        continue;
      }
      if (c == '"' || c == '\\') body.push_back('\\');
      body.push_back(c);
    }
    backend().script("[{\"status\":" + std::to_string(status) + ",\"body\":\"" + body + "\"}]");
  }
  static void replyRaw(std::string_view scriptJson) { backend().script(scriptJson); }

  // The page handler of a route table row, bound to the test's context as the row binds
  // it (access rule included).
  static http::Handler bound(std::string_view pattern) {
    for (const auto& route : pages::routes()) {
      if (route.pattern == pattern)
        return [site = stack().current(), &route](http::ResponseWriter& w, http::Request& r) {
          pages::routeHandler(route, *site->app)(w, r);
        };
    }
    ADD_FAILURE() << "no route " << pattern;
    return {};
  }

 private:
  core::config settings_;
  std::shared_ptr<testsupport::TestClock> clock_;
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<const backend::Backend> backend_;

 protected:

  // Signs the browser in to "north" as account 1001 with kPassword.
  static void signIn(Browser& b,
                     std::string_view replyJson = R"({"login":"alice","serialnumber":"SN-77"})") {
    reply(replyJson);
    auto r = b.post(
        "/login",
        form({{"portal", "north"}, {"account", "1001"}, {"password", std::string(kPassword)}}));
    ASSERT_EQ(r.status, 303) << r.body;
    ASSERT_EQ(r.header("Location"), "/overview");
    backend().reset();
    log().clear();
  }
};

// Page logic over a fake backend: replies are given as records and the calls read back
// as the page made them, with no TLS child, wire format or decoding in between.
class FakeBackendTest : public PortalTest {
 protected:
  void SetUp() override {
    fake_ = std::make_shared<testsupport::FakeBackend>();
    useBackend(fake_);
    PortalTest::SetUp();
  }
  testsupport::FakeBackend& fake() { return *fake_; }

  // Signs the browser in to "north" as account 1001 with kPassword.
  void signIn(Browser& b) {
    fake().reply(backend::APIResponse{.SerialNumber = "SN-77", .Login = "alice"});
    auto r = b.post(
        "/login",
        form({{"portal", "north"}, {"account", "1001"}, {"password", std::string(kPassword)}}));
    ASSERT_EQ(r.status, 303) << r.body;
    ASSERT_EQ(r.header("Location"), "/overview");
    fake().reset();
    log().clear();
  }

 private:
  std::shared_ptr<testsupport::FakeBackend> fake_;
};

}  // namespace pagetest
