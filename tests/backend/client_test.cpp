// The client against the demo vending service over real TLS, trusted through the test CA.
#include "backend/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/config.hpp"
#include "core/log.hpp"
#include "support/counting_listener.hpp"
#include "support/demo_backend.hpp"
#include "support/ports.hpp"

namespace {

using testsupport::CountingListener;


std::string base64(std::string_view in) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                 static_cast<unsigned char>(in[i + 1]) << 8 | static_cast<unsigned char>(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += alphabet[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1])
                                                               << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// A JSON string literal of a reply body, for the scripted replies.
std::string quoted(std::string_view body) {
  std::string out = "\"";
  for (char c : body) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo_ = std::make_unique<testsupport::DemoBackend>(); }
  static void TearDownTestSuite() { demo_.reset(); }

  void SetUp() override {
    cfg_.Portals["north"] = core::Portal{"North", "north", "", demo_->host()};
    cfg_.Portals["rooted"] = core::Portal{"Rooted", "rooted", "utility/api", demo_->host()};
    demo_->reset();
  }
  void TearDown() override {
    core::setLogSink(nullptr);
    core::setDebugLogging(false);
  }

  // A call through a client built from this test's configuration.
  backend::Reply send(std::string_view portal, std::string_view user, std::string_view password,
                      const backend::Params& params) const {
    return backend::Client(cfg_).sendAPIRequest(portal, user, password, params);
  }

  static std::string host() { return demo_->host(); }

  static std::unique_ptr<testsupport::DemoBackend> demo_;
  core::config cfg_;
};
std::unique_ptr<testsupport::DemoBackend> ClientTest::demo_;

TEST_F(ClientTest, RequestCarriesPathSortedQueryAndBasicCredentials) {
  demo_->script(R"([{"body":"{\"status\":\"ok\",\"error\":0}"},{"body":"{}"}])");
  const std::string password = "p@ss:w/rd? x";
  auto reply = send("north", "1001", password,
                    {{"mode", "balance"}, {"account", "1001"}, {"note", "a b"}, {"return", "xml"}});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->Status, "ok");
  auto reply2 = send("rooted", "1001", "pw", {{"mode", "authtest"}});
  ASSERT_TRUE(reply2) << reply2.error().text;

  auto reqs = demo_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/north/vending2.php");
  EXPECT_EQ(reqs[0].query, "account=1001&mode=balance&note=a+b&return=json");
  EXPECT_EQ(reqs[0].host, host());
  EXPECT_EQ(reqs[0].authorization, "Basic " + base64("1001:" + password));
  // The credentials travel only in the header.
  EXPECT_EQ(reqs[0].target.find('@'), std::string::npos) << reqs[0].target;
  EXPECT_EQ(reqs[1].path, "/utility/api/vending2.php");
  EXPECT_EQ(reqs[1].query, "mode=authtest&return=json");
}

// Every failure of a call: its kind and its error text.
TEST_F(ClientTest, FailuresGiveTheirErrorTexts) {
  using Kind = backend::BackendError::Kind;
  cfg_.BackendTimeout = 2;
  cfg_.BackendMaxReplyBytes = 4096;
  const std::string requestFailed = "failed making request to API at " + host() + " error: ";
  struct Case {
    const char* name;
    std::string script;
    Kind kind;
    std::string wantPrefix;  // the whole text when wantWhole
    bool wantWhole;
    // The request went out and only a refusal (4xx) says it was not carried out.
    bool mayHaveTakenEffect = true;
  } cases[] = {
      {"401 with a JSON body", R"([{"status":401,"body":"{\"error\":401,\"status\":\"x\"}"}])",
       Kind::Status, "failed making request to API at " + host() + " got status code: 401", true,
       false},
      {"500", R"([{"status":500,"body":"{\"status\":\"ok\"}"}])", Kind::Status,
       "failed making request to API at " + host() + " got status code: 500", true},
      {"redirect without a location", R"([{"status":302}])", Kind::Status,
       "failed making request to API at " + host() + " got status code: 302", true, false},
      {"not JSON", "[{\"body\":" + quoted("<html>oops</html>") + "}]", Kind::Decode,
       "failed processing json from response error: ", false},
      {"empty body", R"([{"body":""}])", Kind::Decode,
       "failed processing json from response error: ", false},
      // curl retries a GET once when a kept connection dies before answering.
      {"connection reset without an answer", R"([{"reset":true},{"reset":true}])", Kind::Transport,
       requestFailed, false},
      {"no answer within the time-out", R"([{"hang":true}])", Kind::Transport, requestFailed,
       false},
      {"reply longer than the bound", R"([{"repeatBodyBytes":100000}])", Kind::Read,
       "failed processing response from API server at " + host() +
           " error: reply longer than 4096 bytes",
       true},
      {"endless redirects",
       "[" +
           [] {
             std::string s;
             for (int i = 0; i < 11; ++i)
               s += std::string(i ? "," : "") + R"({"redirect":"/north/vending2.php?again=1"})";
             return s;
           }() +
           "]",
       Kind::Transport, requestFailed, false},
  };
  for (const auto& c : cases) {
    demo_->reset();
    demo_->script(c.script);
    auto reply = send("north", "1001", "pw", {{"mode", "balance"}});
    ASSERT_FALSE(reply) << c.name;
    const std::string& err = reply.error().text;
    EXPECT_EQ(reply.error().kind, c.kind) << c.name;
    if (c.wantWhole)
      EXPECT_EQ(err, c.wantPrefix) << c.name;
    else
      EXPECT_TRUE(err.starts_with(c.wantPrefix) && err.size() > c.wantPrefix.size())
          << c.name << ": " << err;
    // Nothing of a reply was decoded, so it is no answer of the backend's.
    EXPECT_FALSE(reply.error().answered) << c.name;
    // Only a refusal (4xx) says a request that went out was not carried out.
    EXPECT_EQ(reply.error().mayHaveTakenEffect, c.mayHaveTakenEffect) << c.name;
  }
}

// A reply whose status decoded before a member failed is an answer of the backend's;
// one that failed before any status or error code is not.
TEST_F(ClientTest, WrongMemberTypeSaysWhetherTheBackendAnswered) {
  demo_->script(
      R"([{"body":"{\"status\":\"failed\",\"error\":\"3\",\"message\":\"account not found\"}"},)"
      R"({"body":"{\"login\":7,\"message\":\"x\"}"}])");
  auto reply = send("north", "1001", "pw", {{"mode", "balance"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text,
            "failed processing json from response error: json: cannot unmarshal string into Go "
            "struct field "
            "APIResponse.error of type int16");
  EXPECT_EQ(reply.error().kind, backend::BackendError::Kind::Decode);
  EXPECT_TRUE(reply.error().answered);

  auto unanswered = send("north", "1001", "pw", {{"mode", "balance"}});
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().kind, backend::BackendError::Kind::Decode);
  EXPECT_FALSE(unanswered.error().answered);
}

TEST_F(ClientTest, SlowBodyAndStatusWordsAreStillASuccess) {
  demo_->script(
      R"([{"body":"{\"Status\":\"failed\",\"error\":7,\"message\":\"refused\"}","bytesPerChunk":5,"chunkDelayMs":20}])");
  auto reply = send("north", "1001", "pw", {{"mode", "CC"}});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->Status, "failed");
  EXPECT_EQ(reply->Error, 7);
  EXPECT_EQ(reply->Message, "refused");
}

TEST_F(ClientTest, RedirectIsFollowedWithoutCredentialsToAnotherHost) {
  std::string port = host().substr(host().rfind(':') + 1);
  demo_->script(
      R"([{"redirect":"/north/vending2.php?step=2","body":"moved"},{"redirect":"https://localhost:)" +
      port + R"(/north/vending2.php?step=3"},{"body":"{\"status\":\"ok\"}"}])");
  auto reply = send("north", "1001", "secret", {{"mode", "balance"}});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->Status, "ok");
  auto reqs = demo_->requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].query, "step=2");
  EXPECT_EQ(reqs[1].authorization, "Basic " + base64("1001:secret"));  // same host
  EXPECT_EQ(reqs[2].host, "localhost:" + port);
  EXPECT_EQ(reqs[2].authorization, "");
}

TEST_F(ClientTest, RequestFailsWithoutHostOrTrust) {
  auto r1 = send("nosuchportal", "1001", "pw", {{"mode", "balance"}});
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().text,
            "failed making request to API at  error: no backend is configured for this portal");

  // The system roots do not know the test CA.
  std::string ca = std::getenv("SSL_CERT_FILE");
  setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
  auto r2 = send("north", "1001", "pw", {{"mode", "balance"}});
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().text.starts_with("failed making request to API at " + host() + " error: "))
      << r2.error().text;
  EXPECT_FALSE(r2.error().mayHaveTakenEffect);
  EXPECT_EQ(demo_->stats().requests, 0);
}

TEST_F(ClientTest, CallsOnOneThreadReuseTheConnection) {
  demo_->script(R"([{"body":"{}"},{"body":"{}"},{"body":"{}"},{"body":"{}"},{"body":"{}"}])");
  std::thread([this] {  // a fresh thread starts without a kept connection
    for (int i = 0; i < 5; ++i) {
      auto reply = send("north", "1001", "pw", {{"mode", "balance"}});
      EXPECT_TRUE(reply) << reply.error().text;
    }
  })
      .join();
  auto stats = demo_->stats();
  EXPECT_EQ(stats.requests, 5);
  EXPECT_EQ(stats.accepted, 1);
}

TEST_F(ClientTest, ConcurrentCallsAllSucceed) {
  std::string replies = "[";
  for (int i = 0; i < 32; ++i)
    replies += std::string(i ? "," : "") + R"({"body":"{\"status\":\"ok\"}"})";
  demo_->script(replies + "]");
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        auto reply = send("north", "1001", "pw", {{"mode", "balance"}});
        if (reply && reply->Status == "ok") ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 32);
  EXPECT_LE(demo_->stats().accepted, 4);
}

TEST_F(ClientTest, DebugLogShowsNoSecret) {
  core::setDebugLogging(true);
  std::mutex mu;
  std::string log;
  core::setLogSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    log += line;
  });
  const backend::Params card = {{"mode", "CC"},
                                {"account", "1001"},
                                {"amount", "10"},
                                {"ccnum", "4111111111111111"},
                                {"cccvv", "987"},
                                {"ccexpmth", "07"},
                                {"ccexpyr", "2031"},
                                {"passwd", "NewPw 55"},
                                {"plenxcard", "5556667778"}};
  demo_->script(R"([{"body":"{}"},{"status":500},{"reset":true}])");
  std::vector<std::string> errors;
  for (int i = 0; i < 3; ++i) {
    auto reply = send("north", "1001", "Acc0unt@Secret", card);
    if (!reply) errors.push_back(reply.error().text);
  }
  core::setLogSink(nullptr);
  EXPECT_EQ(errors.size(), 2u);

  EXPECT_NE(log.find("[DEBUG] API call https://1001:***@" + host() +
                     "/north/"
                     "vending2.php?account=1001&amount=10&cccvv=***&ccexpmth=***&ccexpyr=***&ccnum="
                     "***&mode=CC&"
                     "passwd=***&plenxcard=***&return=json"),
            std::string::npos)
      << log;
  std::string all = log;
  for (const auto& e : errors) all += e;
  for (const char* secret :
       {"Acc0unt", "Secret", "4111111111111111", "987", "2031", "NewPw", "5556667778"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in: " << all;
}

}  // namespace

namespace {

// Portal values a visitor can send: none is a configured key, so none may reach a host.
TEST_F(ClientTest, UnknownPortalKeysReachNoHost) {
  CountingListener v4(false), v6(true);
  const std::string p4 = std::to_string(v4.port()), p6 = std::to_string(v6.port());
  const std::string keys[] = {
      "127.0.0.1:" + p4,       "[::1]:" + p6,           "user@127.0.0.1:" + p4,
      "",                      "127.0.0.1:" + p4 + "/x", "127.0.0.1:" + p4 + "?x",
      "127.0.0.1:" + p4 + "#x", "127.0.0.1:" + p4 + "\\x", "localhost:" + p4,
      "north/../127.0.0.1:" + p4,
  };
  for (const std::string& key : keys) {
    auto reply = send(key, "sys", "syspw", {{"mode", "vend"}, {"account", "1"}});
    ASSERT_FALSE(reply) << key;
    EXPECT_EQ(reply.error().kind, backend::BackendError::Kind::Transport) << key;
    EXPECT_EQ(reply.error().text,
              "failed making request to API at  error: no backend is configured for this portal")
        << key;
    EXPECT_FALSE(reply.error().mayHaveTakenEffect) << key;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a late connect would count
  EXPECT_EQ(v4.accepted(), 0);
  EXPECT_EQ(v6.accepted(), 0);
  EXPECT_EQ(demo_->stats().accepted, 0);
}

// Configured values go only to the configured host: a root or key that looks like an
// address stays in the path, and a configured address that curl would read as another
// host is refused.
TEST_F(ClientTest, OnlyTheConfiguredHostIsEverContacted) {
  CountingListener v4(false);
  const std::string elsewhere = "127.0.0.1:" + std::to_string(v4.port());
  cfg_.Portals["rootish"] = core::Portal{"", "", "@" + elsewhere + "/x?y#z\\w", host()};
  cfg_.Portals["a@" + elsewhere + "/k"] = core::Portal{"", "", "", host()};
  demo_->script(R"([{"body":"{}"},{"body":"{}"}])");
  ASSERT_TRUE(send("rootish", "1001", "pw", {{"mode", "balance"}}));
  ASSERT_TRUE(send("a@" + elsewhere + "/k", "1001", "pw", {{"mode", "balance"}}));
  auto reqs = demo_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/@" + elsewhere + "/x%3Fy%23z%5Cw/vending2.php");
  EXPECT_EQ(reqs[1].path, "/a@" + elsewhere + "/k/vending2.php");

  for (std::string url : {host() + "@" + elsewhere, "user@" + elsewhere, host() + "/x@" + elsewhere,
                          host() + "#@" + elsewhere}) {
    cfg_.Portals["odd"] = core::Portal{"", "", "", url};
    auto reply = send("odd", "1001", "pw", {{"mode", "balance"}});
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error().text, "failed making request to API at " + url +
                                      " error: the request address does not name the configured "
                                      "host")
        << url;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(v4.accepted(), 0);
  EXPECT_EQ(demo_->stats().requests, 2);
}

// A colon ends a Basic user name and curl cuts values at NUL: the backend would check
// other credentials than these, so they never leave.
TEST_F(ClientTest, CredentialsBasicCannotCarryAreRefusedBeforeAnyConnection) {
  using namespace std::string_literals;
  struct Case {
    std::string user, password;
  } refused[] = {
      {"100102:555-0102", "pw"}, {"100101\0N"s, "pw"}, {"1001", "pw\0tail"s},
      {"1001\x01", "pw"},       {"1001", "pw\x7f"},   {"1001", "pw\r\nX: y"},
      {"1001\t", "pw"},
  };
  for (const auto& c : refused) {
    auto reply = send("north", c.user, c.password, {{"mode", "authtest"}, {"account", c.user}});
    ASSERT_FALSE(reply) << c.user;
    EXPECT_EQ(reply.error().kind, backend::BackendError::Kind::Transport);
    EXPECT_TRUE(reply.error().text.starts_with("failed making request to API at " + host() +
                                               " error: the user name "))
        << reply.error().text;
    EXPECT_EQ(reply.error().text.find(c.user), std::string::npos) << reply.error().text;
    EXPECT_EQ(reply.error().text.find(c.password), std::string::npos) << reply.error().text;
    EXPECT_FALSE(reply.error().mayHaveTakenEffect);
  }
  EXPECT_EQ(demo_->stats().accepted, 0);

  // A colon in the password and bytes beyond ASCII travel as they are.
  demo_->script(R"([{"body":"{}"}])");
  ASSERT_TRUE(send("north", "Zo\xC3\xAB", "p\xC3\xA4:ss", {{"mode", "authtest"}}));
  auto reqs = demo_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].authorization, "Basic " + base64("Zo\xC3\xAB:p\xC3\xA4:ss"));
}

// The backend answers a call on a kept connection, then resets the next request on it
// before any reply byte. curl resends a read on a new connection; an operation that
// changes something reaches the backend once and its failure says it may have worked.
TEST_F(ClientTest, ChangingOperationsAreNeverResent) {
  for (std::string mode : {"CC", "vend", "updatecustomer", "resetaccount"}) {
    demo_->reset();
    demo_->script(R"([{"body":"{}"},{"reset":true},{"body":"{\"status\":\"again\"}"}])");
    backend::Reply first, second;
    std::thread([&] {  // a fresh thread: its kept connection is the first call's
      first = send("north", "1001", "pw", {{"mode", "balance"}});
      second = send("north", "1001", "pw", {{"mode", mode}, {"amount", "10"}});
    }).join();
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_FALSE(second) << mode << " was resent and answered " << second->Status;
    EXPECT_EQ(second.error().kind, backend::BackendError::Kind::Transport) << mode;
    EXPECT_TRUE(second.error().mayHaveTakenEffect) << mode;
    auto reqs = demo_->requests();
    ASSERT_EQ(reqs.size(), 2u) << mode;
    EXPECT_EQ(reqs[1].query, "amount=10&mode=" + mode + "&return=json");
  }

  // A read is resent on a new connection, and reads share one connection as before.
  demo_->reset();
  demo_->script(
      R"([{"body":"{}"},{"body":"{}"},{"reset":true},{"body":"{\"status\":\"again\"}"}])");
  backend::Reply read;
  std::thread([&] {
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(send("north", "1001", "pw", {{"mode", "history"}}));
    read = send("north", "1001", "pw", {{"mode", "history"}});
  }).join();
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->Status, "again");
  EXPECT_EQ(demo_->stats().requests, 4);
  // The resend opened a connection of its own; the two reads before shared one, opened
  // now or kept from the calls above (connections belong to the process, not a thread).
  auto accepted = demo_->stats().accepted;
  EXPECT_TRUE(accepted == 1 || accepted == 2) << accepted;
}

// Nothing went out: the failure cannot have changed anything.
TEST_F(ClientTest, ARequestThatNeverLeftCannotHaveTakenEffect) {
  cfg_.Portals["closed"] = core::Portal{"", "", "", "127.0.0.1:" +
                                                        std::to_string(testsupport::freePort())};
  auto refused = send("closed", "1001", "pw", {{"mode", "CC"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, backend::BackendError::Kind::Transport);
  EXPECT_FALSE(refused.error().mayHaveTakenEffect) << refused.error().text;
}

// Each list of a reply holds at most BackendMaxRecords records; past it the reply is
// refused before a page is built from it.
TEST_F(ClientTest, ListsLongerThanTheBoundAreRefused) {
  cfg_.BackendMaxRecords = 3;
  auto listOf = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + R"({\"amount\":1})";
    return s + "]";
  };
  demo_->script(R"([{"body":"{\"transactions\":)" + listOf(3) + R"(}"},{"body":"{\"transactions\":)" +
                listOf(4) + R"(}"}])");
  auto atBound = send("north", "1001", "pw", {{"mode", "history"}});
  ASSERT_TRUE(atBound) << atBound.error().text;
  ASSERT_TRUE(atBound->Transactions);
  EXPECT_EQ(atBound->Transactions->size(), 3u);
  auto over = send("north", "1001", "pw", {{"mode", "history"}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, backend::BackendError::Kind::Decode);
  EXPECT_EQ(over.error().text,
            "failed processing json from response error: json: list transactions holds 4 "
            "records, more than the limit of 3");
}


// BackendMaxInFlight 2: a third call waits for a slot; one that waits past
// BackendQueueTimeout is refused unsent; the backend never holds more than two.
TEST_F(ClientTest, CallsPastTheLimitWaitAndTimeOutUnsent) {
  cfg_.BackendMaxInFlight = 2;
  cfg_.BackendQueueTimeout = 3;
  struct Phase {
    int holdMs;
    bool thirdAnswered;
  } phases[] = {{600, true}, {4500, false}};
  for (const auto& phase : phases) {
    demo_->reset();
    std::string hold = R"({"delayMs":)" + std::to_string(phase.holdMs) + R"(,"body":"{}"})";
    demo_->script("[" + hold + "," + hold + "," + hold + "]");
    backend::Client client(cfg_);
    std::vector<backend::Reply> replies(3);
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
      callers.emplace_back(
          [&, i] { replies[i] = client.sendAPIRequest("north", "1", "pw", {{"mode", "balance"}}); });
      if (i < 2)  // the first two hold both slots before the third asks
        for (int n = 0; n < 200 && demo_->stats().requests <= i; ++n)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto& t : callers) t.join();
    int answered = 0;
    for (const auto& r : replies) answered += r.has_value();
    EXPECT_EQ(demo_->stats().mostAnswering, 2) << phase.holdMs;
    if (phase.thirdAnswered) {
      EXPECT_EQ(answered, 3);
      EXPECT_EQ(demo_->stats().requests, 3);
      continue;
    }
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(demo_->stats().requests, 2) << "the refused call was never sent";
    for (const auto& r : replies) {
      if (r) continue;
      EXPECT_EQ(r.error().kind, backend::BackendError::Kind::Busy);
      EXPECT_FALSE(r.error().mayHaveTakenEffect);
      EXPECT_TRUE(r.error().text.starts_with("failed making request to API at " + host() +
                                             " error: the backend is busy"))
          << r.error().text;
    }
  }
}

// Calls given together are under way at once and reach the backend in order.
TEST_F(ClientTest, CallsSentTogetherOverlapInOrder) {
  demo_->script(R"([{"delayMs":500,"body":"{\"status\":\"first\"}"},
                    {"delayMs":500,"body":"{\"status\":\"second\"}"}])");
  backend::Client client(cfg_);
  const std::vector<backend::Params> calls{{{"mode", "balance"}, {"n", "1"}},
                                           {{"mode", "balance"}, {"n", "2"}}};
  auto replies = client.sendAPIRequests("north", "1001", "pw", calls);
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_TRUE(replies[0]) << replies[0].error().text;
  ASSERT_TRUE(replies[1]) << replies[1].error().text;
  EXPECT_EQ(replies[0]->Status, "first");
  EXPECT_EQ(replies[1]->Status, "second");
  EXPECT_EQ(demo_->stats().mostAnswering, 2) << "the backend saw both before answering either";
  auto reqs = demo_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query, "mode=balance&n=1&return=json");
  EXPECT_EQ(reqs[1].query, "mode=balance&n=2&return=json");
}

}  // namespace
