// Requests that change state, sent with the headers browsers add for cross-origin and
// same-origin requests: the refused ones reach no backend and set no cookie, the
// allowed ones get exactly the answer a request without those headers gets.
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using CrossOriginTest = PortalTest;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What one run of a route gave: the answer, and the number of requests the backend counted while
// the route was being asked.
struct Outcome {
  Response response;
  std::int64_t backendCalls = 0;
};

// One request that changes state. The signedIn flag makes the test sign the browser in before send
// is called; send itself only scripts the backend and asks.
struct Route {
  std::string name;
  bool signedIn;
  // Scripts the backend and sends the request with the extra headers.
  std::function<Response(Browser&, const Headers&)> send;
};

// The table is built on the first call and kept for the whole process. Its lambdas capture nothing
// and reach the backend through stack(), so no entry holds on to the fixture object of one test. A
// route added here is run against every header case below.
const std::vector<Route>& routes() {
  static const std::vector<Route> all = {
      {"POST /login", false,
       [](Browser& b, const Headers& h) {
         // One reply is scripted for the request that follows, in the form the allowed cases need.
         // When the request is refused the reply stays behind, which is why the test resets the
         // backend before its next run.
         stack().backend->script(R"([{"status":200,"body":"{\"login\":\"alice\"}"}])");
         return b.send("POST", "/login",
                       form({{"portal", "north"},
                             {"account", "1001"},
                             {"password", std::string(kPassword)}}),
                       "application/x-www-form-urlencoded", h);
       }},
      {"POST /settings", true,
       [](Browser& b, const Headers& h) {
         stack().backend->script(R"([{"status":200,"body":"{\"status\":\"OK\"}"}])");
         return b.send("POST", "/settings", form({{"type", "contactUpdate"}, {"phone-1", "1"}}),
                       "application/x-www-form-urlencoded", h);
       }},
      {"POST /purchase", true,
       [](Browser& b, const Headers& h) {
         stack().backend->script(R"([{"status":200,"body":"{\"error\":0}"}])");
         return b.send("POST", "/purchase",
                       form({{"ccnum", "4111 1111 1111 1111"},
                             {"expmth", "mX1"},
                             {"expyear", "yX2099"},
                             {"cvv", "cv9q7"},
                             {"amount", "25.50"}}),
                       "application/x-www-form-urlencoded", h);
       }},
      {"POST /reset", false,
       [](Browser& b, const Headers& h) {
         stack().backend->script(R"([{"status":200,"body":"{\"error\":0}"}])");
         return b.send("POST", "/reset",
                       form({{"portal", "north"}, {"account", "1001"}, {"phonenumber", "555-0199"}}),
                       "application/x-www-form-urlencoded", h);
       }},
      {"GET /plenxcard", false,
       [](Browser& b, const Headers& h) {
         // This route and the sign-out change state although they are GETs, so a check that looked
         // at the method alone would let them through.
         stack().backend->script(R"([{"status":200,"body":"{\"error\":0}"}])");
         return b.send("GET", "/plenxcard?portal=north&PlenxCard=VCH-778899", {}, {}, h);
       }},
      {"GET /logout", true,
       [](Browser& b, const Headers& h) { return b.send("GET", "/logout", {}, {}, h); }},
  };
  return all;
}

// Each route is first run without browser headers to get a baseline and then once per case. An
// allowed case must match the baseline in status, Location, backend calls and number of cookies; a
// refused one must give the fixed 403 answer, no backend call, no cookie and a warning in the log.
TEST_F(CrossOriginTest, StateChangingRequestsFromOtherOriginsAreRefused) {
  // The test client sends "Host: 127.0.0.1".
  struct Case {
    // An empty string means that the header is not sent at all, not that it is sent empty.
    std::string site, origin;
    bool allowed;
  } cases[] = {
      {"cross-site", "", false},
      {"cross-site", "https://evil.example", false},
      {"same-site", "http://shop.127.0.0.1", false},
      {"same-origin", "http://127.0.0.1", true},
      {"none", "", true},
      {"", "", true},  // no browser headers at all: not a browser
      {"", "http://127.0.0.1", true},
      {"", "https://evil.example", false},
      {"", "http://127.0.0.1:9999", false},  // another port is another origin
      {"", "null", false},
      // Read loosely, these would name the portal; no browser sends them.
      {"", "http://evil.example@127.0.0.1", false},
      {"", "http://127.0.0.1/", false},
      {"", "http://127.0.0.1/evil", false},
      {"", "http://127.0.0.1?evil", false},
      {"cross-site", std::string(kTrustedOrigin), true},
      {"", std::string(kTrustedOrigin), true},
      {"same-site", std::string(kTrustedOrigin) + ":8443", false},
  };
  for (const auto& route : routes()) {
    // Each run starts with a new browser and a reset backend, so neither a cookie nor a reply left
    // by the case before can change its outcome.
    auto run = [&](const Headers& h) {
      backend().reset();  // a refused request leaves its scripted reply unused
      auto b = browser();
      if (route.signedIn) signIn(b);
      // From here on the backend's count and the log start empty, so what is read after the send
      // belongs to the route's own request and not to the sign-in.
      backend().reset();
      log().clear();
      // The count starts at 0 and is read only after send has returned, because the requests are
      // made while the answer is being produced.
      Outcome out{route.send(b, h), 0};
      out.backendCalls = backend().stats().requests;
      return out;
    };
    Outcome baseline = run({});
    // The client reports status 0 when it got no answer. Without this check a dead server would
    // make baseline and allowed cases agree with each other.
    ASSERT_GT(baseline.response.status, 0) << route.name;
    for (const auto& c : cases) {
      Headers h;
      if (!c.site.empty()) h.emplace_back("Sec-Fetch-Site", c.site);
      if (!c.origin.empty()) h.emplace_back("Origin", c.origin);
      std::string label = route.name + " site=" + c.site + " origin=" + c.origin;
      Outcome got = run(h);
      if (c.allowed) {
        EXPECT_EQ(got.response.status, baseline.response.status) << label;
        EXPECT_EQ(got.response.header("Location"), baseline.response.header("Location")) << label;
        EXPECT_EQ(got.backendCalls, baseline.backendCalls) << label;
        // Each run has a browser of its own, so the cookies are compared by number and not by
        // text.
        EXPECT_EQ(got.response.setCookies().size(), baseline.response.setCookies().size())
            << label;
        continue;
      }
      EXPECT_EQ(got.response.status, 403) << label;
      EXPECT_EQ(got.response.body, "403 Forbidden: cross-origin request refused\n") << label;
      EXPECT_EQ(got.response.header("Content-Type"), "text/plain; charset=utf-8") << label;
      EXPECT_EQ(got.backendCalls, 0) << label;
      EXPECT_TRUE(got.response.setCookies().empty()) << label;
      // The warning names the method, the Origin as sent and the reason. For "POST /login" with
      // site "cross-site" and no origin the two parts looked for are "refused cross-origin
      // request: POST '" and "'': Sec-Fetch-Site is cross-site". When no site was sent, the reason
      // is the Origin that does not match the Host.
      EXPECT_TRUE(log().hasLine("WARN", "refused cross-origin request: " +
                                            route.name.substr(0, route.name.find(' ')) + " '",
                                "'" + c.origin + "': " +
                                    (c.site.empty() ? std::string("Origin does not match Host")
                                                    : "Sec-Fetch-Site is " + c.site)))
          << label << "\n"
          << log().dump();
    }
  }
}

// A 403 alone would not show that the session survived, so the test goes on to open an account
// page with the same browser.
TEST_F(CrossOriginTest, RefusedSignOutLeavesTheSessionSignedIn) {
  auto b = browser();
  signIn(b);
  auto refused = b.send("GET", "/logout", {}, {}, {{"Sec-Fetch-Site", "cross-site"}});
  ASSERT_EQ(refused.status, 403);
  // The same cookie still opens the account pages.
  reply(R"({"error":0,"name":"Alice"})");
  auto overview = b.get("/overview");
  EXPECT_EQ(overview.status, 200) << overview.body;
}

// Only the 403 is ruled out here: the paths differ in what they answer, and the test is about the
// origin check alone.
TEST_F(CrossOriginTest, ReadingPagesFromAnywhereIsAllowed) {
  auto b = browser();
  for (std::string path : {"/", "/help", "/static/css/site.css"}) {
    auto r = b.send("GET", path, {}, {}, {{"Sec-Fetch-Site", "cross-site"}});
    EXPECT_NE(r.status, 403) << path;
  }
}

// The path holds an encoded line feed followed by text shaped like the start of a log entry.
// Written out decoded, it would put a second, forged line in the log.
TEST_F(CrossOriginTest, RequestTextCannotSplitTheWarning) {
  auto b = browser();
  auto r = b.send("POST", "/login%0A2001/01/01%2000:00:00%20forged", "",
                  "application/x-www-form-urlencoded", {{"Origin", "https://evil.example"}});
  ASSERT_EQ(r.status, 403);
  ASSERT_EQ(log().count("refused cross-origin request"), 1u) << log().dump();
  // The first line feed found must be the last character of the entry, so an entry holds exactly
  // one and cannot be broken in the middle.
  for (const auto& line : log().lines())
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

}  // namespace
}  // namespace pagetest
