#include "pages/portal_fixture.hpp"
#include "support/counting_listener.hpp"

namespace pagetest {
namespace {

using BadInputTest = PortalTest;

// A portal value is the visitor's to choose: one that is no configured key must not
// become a host, whether the call carries the system credentials (a visitor's voucher)
// or the visitor's own (sign-in, reset).
TEST_F(BadInputTest, ForgedPortalValuesReachNoHost) {
  settings().PlenxCards = true;
  apply();
  testsupport::CountingListener v4(false), v6(true);
  const std::string p4 = std::to_string(v4.port()), p6 = std::to_string(v6.port());
  const std::string forged[] = {"127.0.0.1:" + p4, "[::1]:" + p6, "user@127.0.0.1:" + p4, "",
                                "localhost:" + p4, "north/../127.0.0.1:" + p4};
  for (const std::string& portal : forged) {
    auto visitor = browser();
    auto voucher = visitor.post("/plenxcard", form({{"portal", portal},
                                                    {"AccountOrMeterNumber", "1"},
                                                    {"PlenxCard", "5556667778"}}));
    EXPECT_EQ(voucher.status, 303) << portal;
    auto signIn = visitor.post(
        "/login", form({{"portal", portal}, {"account", "1001"}, {"password", "Pw-s3cret"}}));
    EXPECT_EQ(signIn.status, 303) << portal;
    EXPECT_EQ(signIn.header("Location"), "/") << portal;
    auto reset = visitor.post(
        "/reset", form({{"portal", portal}, {"account", "1001"}, {"phonenumber", "555-0101"}}));
    EXPECT_NE(reset.status, 200) << portal;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a late connect would count
  EXPECT_EQ(v4.accepted(), 0);
  EXPECT_EQ(v6.accepted(), 0);
  EXPECT_EQ(backend().stats().accepted, 0);
}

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
