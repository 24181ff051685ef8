#include "pages/portal_fixture.hpp"

#include <chrono>

#include "session/codec.hpp"

namespace pagetest {
namespace {

class StackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Stack& s = stack();
    core::setLogSink([&s](std::string_view line) { s.log.add(line); });
    view::fillFuncMap();
    s.backend = std::make_unique<testsupport::DemoBackend>();
    resetConfig();

    auto keys = session::makeKeySet(std::string(32, 'h'), std::string(16, 'b'));
    ASSERT_TRUE(keys.has_value()) << keys.error();
    session::Manager manager(session::CookieStore(*keys), std::chrono::minutes(30),
                             std::chrono::hours(3));
    s.router = std::make_unique<http::Router>();
    pages::registerRoutes(*s.router, core::cfg.BaseDir);
    // Wired as main wires it.
    http::ServerOptions options;
    options.workerThreads = 4;
    options.beforeSend = [](const http::Request& r, http::ResponseWriter& w) {
      pages::finishAnswer(r, w, "");
    };
    options.runsInline = [](const http::Request& r) { return pages::isStaticPath(r.path); };
    s.server = std::make_unique<http::Server>(
        pages::siteHandler(*s.router, manager, {std::string(kTrustedOrigin)}), options);
    auto listening = s.server->listen("127.0.0.1:0");
    ASSERT_TRUE(listening.has_value()) << listening.error();
    s.server->start();
  }
  void TearDown() override {
    Stack& s = stack();
    if (s.server) s.server->stop();
    s.server.reset();
    s.backend.reset();
    core::setLogSink(nullptr);
  }
};

[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new StackEnvironment);

}  // namespace

Stack& stack() {
  static Stack s;
  return s;
}

void resetConfig() {
  auto& cfg = core::cfg;
  cfg = core::config{};
  cfg.BaseDir = PORTAL_SOURCE_DIR "/tests/pages/site/";
  cfg.Debug = true;
  cfg.SystemUser = "sysuser";
  cfg.SystemPass = "SysPass-s3cret";
  std::string host = stack().backend ? stack().backend->host() : std::string();
  cfg.Portals["north"] = {
      .DisplayName = "North Power", .Name = "north", .WebRoot = "", .URL = host};
  // A configured portal that has no theme file in the test site.
  cfg.Portals["south"] = {
      .DisplayName = "South Grid", .Name = "south", .WebRoot = "sg", .URL = host};
}

}  // namespace pagetest
