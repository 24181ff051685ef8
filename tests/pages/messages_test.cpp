/*
 * Holds the only backend call slot with one browser and checks what a second browser is told when
 * its own call gets no slot in time. The steps depend on their order: sign in, queue a slow reply,
 * start the holder's thread, see its call arrive, then send the request under test. A refused
 * change redirects and leaves a busy message for the next page, while a page that only reads
 * answers 503. The backend's request count staying at one shows that the refused call was not
 * sent.
 */
#include <chrono>
#include <thread>

#include "metrics/metrics.hpp"
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using MessagesTest = PortalTest;

constexpr std::string_view kBusy =
    "The account service is busy right now and nothing was sent. Please try again in a few "
    "moments.";

// With the one call slot held past BackendQueueTimeout, a change is never sent and its
// page says so: busy, try again; never that a payment may have gone through.
TEST_F(MessagesTest, AChangeRefusedAsBusySaysSoAndThatNothingWasSent) {
  settings().BackendMaxInFlight = 1;
  // The 2500 ms reply below must outlast this wait; a shorter delay would free the slot and let
  // the change go out.
  settings().BackendQueueTimeout = 1;
  apply();
  struct Case {
    std::string name, path, body, location, field;
    // displayCalls says that the page shown afterwards makes a backend call itself and so needs a
    // reply queued.
    bool signedIn, displayCalls;
  } cases[] = {
      {"purchase", "/purchase",
       form({{"ccnum", "4111 1111 1111 1111"}, {"expmth", "mX1"}, {"expyear", "yX2099"},
             {"cvv", "cv9q7"}, {"amount", "25.50"}}),
       "/purchase", "ErrorMessage", true, false},
      {"settings update", "/settings",
       form({{"type", "passwdUpdate"}, {"newPasswd", "NewPw-s3cret"},
             {"confirmPasswd", "NewPw-s3cret"}}),
       "/settings", "ErrorMessage", true, true},
      {"voucher", "/plenxcard",
       form({{"portal", "north"}, {"AccountOrMeterNumber", "1001"}, {"PlenxCard", "VCH-778899"}}),
       "/", "InfoMessage", false, false},
  };
  for (const auto& c : cases) {
    auto holder = browser();
    // Sign-ins come before the slow reply is queued, since each makes a backend call that would
    // otherwise use up that reply.
    signIn(holder);
    auto customer = browser();
    if (c.signedIn) signIn(customer);
    replyRaw(R"([{"delayMs":2500,"status":200,"body":"{}"}])");
    std::thread held([&] { holder.get("/history"); });
    // Waits up to 200 × 10 ms for the holder's call to arrive; posting earlier could give the
    // customer the slot.
    for (int n = 0; n < 200 && backend().stats().requests < 1; ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(backend().stats().requests, 1) << c.name;
    auto r = customer.post(c.path, c.body);
    EXPECT_EQ(backend().stats().requests, 1) << c.name << ": the change was sent";
    held.join();
    EXPECT_EQ(r.status, 303) << c.name;
    EXPECT_EQ(r.header("Location"), c.location) << c.name;
    EXPECT_TRUE(log().hasLine("WARN", "backend call to portal north refused: 1 calls", ""))
        << c.name << "\n" << log().dump();
    if (c.displayCalls) reply("{}");
    auto shown = customer.get(c.location);
    EXPECT_EQ(shown.status, 200) << c.name;
    EXPECT_EQ(shown.field(c.field), kBusy) << c.name;
    if (c.signedIn) {
      if (c.displayCalls) reply("{}");
      EXPECT_EQ(customer.get(c.path).status, 200) << c.name << ": still signed in";
    }
    backend().reset();
    log().clear();
  }
}

// A page that only reads answers 503 with Retry-After while no call slot comes free,
// and the call shows in the metrics as never sent.
TEST_F(MessagesTest, APageThatReadsAnswersBusyWithRetryAfter) {
  settings().BackendMaxInFlight = 1;
  settings().BackendQueueTimeout = 1;
  apply();
  const std::string series =
      R"(portal_backend_requests_total{mode="balance",outcome="queue_timeout",portal="north"} )";
  auto count = [&] {
    std::string text = metrics::exposition({});
    auto at = text.find(series);
    // -1 marks a series not exposed yet, as distinct from one whose value is 0.
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + series.size()));
  };
  double before = count();
  auto holder = browser();
  signIn(holder);
  auto customer = browser();
  signIn(customer);
  replyRaw(R"([{"delayMs":2500,"status":200,"body":"{}"}])");
  std::thread held([&] { holder.get("/history"); });
  for (int n = 0; n < 200 && backend().stats().requests < 1; ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto page = customer.get("/overview");
  EXPECT_EQ(backend().stats().requests, 1) << "the refused calls were sent";
  held.join();
  EXPECT_EQ(page.status, 503);
  EXPECT_EQ(page.header("Retry-After"), "5");
  EXPECT_NE(page.body.find("the account service is busy"), std::string::npos) << page.body;
  EXPECT_TRUE(log().hasLine("WARN", "backend call to portal north refused: 1 calls", ""))
      << log().dump();
  // At least one more, not exactly one: the overview makes two balance calls and both can be
  // refused.
  EXPECT_GE(count(), before + 1);
}

}  // namespace
}  // namespace pagetest
