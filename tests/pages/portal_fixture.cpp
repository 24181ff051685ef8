/*
 * Starts one demo backend and one HTTP server for the whole test binary and takes them down after
 * the last test. The server asks the shared stack for its current site on each request, so serve()
 * can put a differently configured site behind the same port between tests.
 */
#include "pages/portal_fixture.hpp"

#include <chrono>

namespace pagetest {
namespace {

class StackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Stack& s = stack();
    core::setLogSink([&s](std::string_view line) { s.log.add(line); });
    s.backend = std::make_unique<testsupport::DemoBackend>();
    // Needs the backend created above, because baseConfig() copies its host into the portal URLs.
    serve(baseConfig(), store::makeMemoryStore());

    // Wired as main wires it, with the site of the running test.
    s.server = std::make_unique<http::Server>(
        [](http::ResponseWriter& w, http::Request& r) { stack().current()->handler(w, r); },
        pages::serverOptions(baseConfig(), [] { return stack().current(); }));
    // Port 0 lets the system pick a free port, which browser() later reads from the server.
    auto listening = s.server->listen("127.0.0.1:0");
    ASSERT_TRUE(listening.has_value()) << listening.error();
    s.server->start();
  }
  void TearDown() override {
    Stack& s = stack();
    // The server stops before the site and backend its handlers use are released.
    if (s.server) s.server->stop();
    s.server.reset();
    s.replace(nullptr);
    s.backend.reset();
    core::setLogSink(nullptr);
    core::setDebugLogging(false);
  }
};

// googletest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new StackEnvironment);

}  // namespace

Stack& stack() {
  static Stack s;
  return s;
}

core::config baseConfig() {
  core::config cfg;
  cfg.BaseDir = PORTAL_SOURCE_DIR "/tests/pages/site/";
  cfg.Debug = true;
  cfg.SystemUser = "sysuser";
  cfg.SystemPass = "SysPass-s3cret";
  cfg.HMACKey = std::string(32, 'h');
  cfg.BlockKey = std::string(16, 'b');
  cfg.TrustedOrigins = {std::string(kTrustedOrigin)};
  std::string host = stack().backend ? stack().backend->host() : std::string();
  cfg.Portals["north"] = {
      .DisplayName = "North Power", .Name = "north", .WebRoot = "", .URL = host};
  // A configured portal that has no theme file in the test site.
  cfg.Portals["south"] = {
      .DisplayName = "South Grid", .Name = "south", .WebRoot = "sg", .URL = host};
  return cfg;
}

void serve(const core::config& settings, std::shared_ptr<store::Store> store,
           std::shared_ptr<const util::Clock> clock,
           std::shared_ptr<const backend::Backend> backend) {
  core::setDebugLogging(settings.Debug);
  auto made = pages::makeSite(settings, std::move(store), std::move(clock), std::move(backend));
  // On failure this returns early and the previous site stays in place.
  ASSERT_TRUE(made.has_value()) << made.error();
  stack().replace(std::move(*made));
}

}  // namespace pagetest
