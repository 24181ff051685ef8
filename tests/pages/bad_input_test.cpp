#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using BadInputTest = PortalTest;

TEST_F(BadInputTest, HungBackendEndsInThePagesFailureAnswer) {
  settings().BackendTimeout = 1;
  apply();
  replyRaw(R"([{"hang":true},{"hang":true}])");
  auto visitor = browser();
  visitor.post(
      "/plenxcard",
      form({{"portal", "north"}, {"AccountOrMeterNumber", "1"}, {"PlenxCard", "VCH-778899"}}));
  EXPECT_EQ(visitor.get("/").field("InfoMessage"), "Something went wrong. Please try again later.");

  auto b = browser();
  reply(R"({"login":"alice"})");
  b.post("/login", form({{"portal", "north"}, {"account", "1001"}, {"password", "Pw-s3cret"}}));
  // Replies are served in order: the sign-in meets the second hang, not its own reply.
  EXPECT_EQ(b.get("/").field("Message"),
            "Authentication failed, possibly incorrect username or password");
}

TEST_F(BadInputTest, HugeFormIsRefusedWithoutReachingBackend) {
  auto b = browser();
  std::string body = "portal=north&account=1001&password=" + std::string(2 * 1024 * 1024, 'x');
  auto r = b.post("/login", body);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(backend().stats().requests, 0);
  // The server goes on serving.
  EXPECT_EQ(browser().get("/").status, 200);
}

}  // namespace
}  // namespace pagetest
