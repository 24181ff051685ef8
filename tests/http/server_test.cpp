/*
 * Drives a real http::Server over loopback TCP with handwritten request bytes and checks the bytes
 * and connection state that come back. The usual path is a handler and options given to a
 * TestServer, a request sent through Conn or a one-shot helper, and a parsed answer to compare;
 * closedByPeer() and pending() then tell whether the connection ended and what else arrived on it.
 * The scheduling tests hold handlers on a condition variable, or on core::waitFor through Waits,
 * and wait for the server's state before the next step. Handler call counts show that refused
 * requests stop before the handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/fibers.hpp"
#include "core/log.hpp"
#include "core/log_format.hpp"
#include "raw_client.hpp"
#include "test_server.hpp"
#include "util/ascii.hpp"

namespace {

using testhttp::Conn;
using testhttp::TestServer;
using namespace std::chrono_literals;

// Echoes what the handler saw, one field per line.
void echo(http::ResponseWriter& w, http::Request& r) {
  w.header().set("Content-Type", "text/plain");
  // Every value is followed by a newline, so a search for "path=/a b/c\n" matches up to the end of
  // the value and not a mere prefix.
  w.write("method=" + r.method + "\npath=" + r.path + "\nquery=" + r.rawQuery +
          "\ntarget=" + r.target + "\nbody=" + r.body +
          "\nua=" + std::string(r.headers.get("User-Agent")) + "\nremote=" + r.remoteAddr + "\n");
}

TEST(Server, KeepAliveServesRequestsInOrderOnOneConnection) {
  TestServer s(echo);
  Conn c(s.port());
  // Both requests go out in one send, so the server may read the second together with the first
  // and must keep those bytes until the first is answered.
  ASSERT_TRUE(
      c.send("GET /a%20b/c?x=%20y HTTP/1.1\r\nHost: t\r\nUser-Agent: probe\r\n\r\n"
             "POST /form HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello"));
  auto first = c.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // The path arrives percent-decoded, while the query and the target keep the text as it was sent.
  EXPECT_NE(first->body.find("path=/a b/c\n"), std::string::npos);
  EXPECT_NE(first->body.find("query=x=%20y\n"), std::string::npos);
  EXPECT_NE(first->body.find("target=/a%20b/c?x=%20y\n"), std::string::npos);
  EXPECT_NE(first->body.find("ua=probe\n"), std::string::npos);
  // The client's port is picked by the system, so the check stops at the colon.
  EXPECT_NE(first->body.find("remote=127.0.0.1:"), std::string::npos);
  EXPECT_TRUE(first->has("Date"));
  auto second = c.read();
  ASSERT_TRUE(second);
  EXPECT_NE(second->body.find("method=POST\n"), std::string::npos);
  EXPECT_NE(second->body.find("body=hello\n"), std::string::npos);
  // Still open: a third request with Connection: close is answered, then closed.
  ASSERT_TRUE(c.send("GET /3 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  auto third = c.read();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->header("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer());
}

TEST(Server, Http10ClosesUnlessKeepAliveAsked) {
  TestServer s(echo);
  {
    // HTTP/1.0 closes by default; the scope ends this client before the keep-alive half begins
    // with its own connection.
    Conn c(s.port());
    ASSERT_TRUE(c.send("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(c.read());
    EXPECT_TRUE(c.closedByPeer());
  }
  Conn c(s.port());
  ASSERT_TRUE(c.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_TRUE(util::equalFold(r->header("Connection"), "keep-alive"));
  // This second request succeeds on the same connection only if the server honoured the keep-alive
  // asked for in the first.
  ASSERT_TRUE(c.send("GET /again HTTP/1.0\r\n\r\n"));
  auto again = c.read();
  ASSERT_TRUE(again);
  EXPECT_NE(again->body.find("path=/again"), std::string::npos);
}

TEST(Server, ChunkedHttp10IsAnsweredThenClosed) {
  TestServer s(echo);
  Conn c(s.port());
  // The chunked body is followed at once by a second request in the same send. After the first
  // answer the server has to drop those bytes and close, even though keep-alive was asked for.
  ASSERT_TRUE(c.send("POST /up HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n"
                     "\r\n5\r\nhello\r\n0\r\n\r\nGET /smuggled HTTP/1.0\r\n\r\n"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("body=hello\n"), std::string::npos);
  EXPECT_FALSE(util::equalFold(r->header("Connection"), "keep-alive"));
  EXPECT_TRUE(c.closedByPeer());
  EXPECT_EQ(c.pending(), "");  // nothing after the first answer
}

TEST(Server, HeadSendsHeadersWithoutBody) {
  TestServer s([](http::ResponseWriter& w, http::Request&) { w.write("<html><body>hi"); });
  Conn c(s.port());
  ASSERT_TRUE(c.send("HEAD / HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto head = c.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The length is that of the body a GET would carry: "<html><body>hi" has 14 characters.
  EXPECT_EQ(head->header("Content-Length"), "14");
  EXPECT_EQ(head->header("Content-Type"), "text/html; charset=utf-8");
  // Had any body byte been sent, this would read it as the next status line.
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto get = c.read();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "<html><body>hi");
}

TEST(Server, AnswerDefaultsAndSniffing) {
  TestServer s([](http::ResponseWriter& w, http::Request& r) {
    // Returning without a write still produces a complete answer: status 200, length 0 and no
    // content type.
    if (r.path == "/empty") return;
    if (r.path == "/status") {
      w.writeHeader(204);
      // A 204 carries no body, so this text must vanish and no Content-Length may be sent.
      w.write("dropped");
      return;
    }
    if (r.path == "/typed") w.header().set("Content-Type", "application/json");
    // The value tries to start a header line of its own. CR and LF each become a space, which is
    // why the expected text has two spaces after the "a".
    if (r.path == "/split") w.header().set("X-Note", "a\r\nInjected: yes");
    w.write(r.path == "/bin" ? std::string("\x01\x02", 2) : std::string("plain words"));
  });
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* length;
  };
  const Case cases[] = {
      {"/empty", 200, "", "0"},
      {"/text", 200, "text/plain; charset=utf-8", "11"},
      {"/bin", 200, "application/octet-stream", "2"},
      {"/typed", 200, "application/json", "11"},
      {"/status", 204, "", ""},
  };
  for (const auto& c : cases) {
    auto r = testhttp::get(s.port(), c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    // An empty expected type or length means the header is absent or empty; get() does not tell
    // these apart.
    EXPECT_EQ(r->header("Content-Type"), c.type) << c.path;
    EXPECT_EQ(r->header("Content-Length"), c.length) << c.path;
  }
  auto split = testhttp::get(s.port(), "/split");
  ASSERT_TRUE(split);
  EXPECT_FALSE(split->has("Injected"));
  EXPECT_EQ(split->header("X-Note"), "a  Injected: yes");
}

TEST(Server, MalformedAndOversizedRequestsGetA4xxAndClose) {
  std::atomic<int> calls{0};
  auto opts = testhttp::testOptions();
  opts.maxHeaderBytes = 1024;
  // The declared-length case sends 101, one past this limit, and the request at the end sends
  // exactly 100 and passes. In the chunked case, hex 80 is 128 bytes, so the limit must hold
  // without any Content-Length.
  opts.maxBodyBytes = 100;
  TestServer s([&](http::ResponseWriter& w, http::Request&) { ++calls, w.write("ok"); }, opts);
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"header too big",
       "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"declared body too big", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 101\r\n\r\n", 413},
      {"chunked body too big",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
       "80\r\n" +
           std::string(128, 'b') + "\r\n0\r\n\r\n",
       413},
      {"garbage request line", "HELLO\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9.9\r\n\r\n", 400},
      {"bad escape in path", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"relative target", "GET a/b HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"star for GET", "GET * HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"bad content length", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1x\r\n\r\n", 400},
      {"1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: t\r\nHost: u\r\n\r\n", 400},
      {"the same Host twice", "GET / HTTP/1.1\r\nHost: t\r\nHost: t\r\n\r\n", 400},
      // Request smuggling shapes.
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       400},
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"chunked not last", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       400},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400},
  };
  for (const auto& c : cases) {
    // A fresh connection for each case, because the server closes after a refusal and unread bytes
    // of one bad request must not reach the next case.
    Conn conn(s.port());
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    auto r = conn.read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(r->header("Connection"), "close") << c.name;
    EXPECT_TRUE(conn.closedByPeer()) << c.name;
  }
  // Every refusal was made before the handler, including the bodies that were too big.
  EXPECT_EQ(calls.load(), 0);
  // Within the limits everything passes.
  auto ok = testhttp::roundTrip(
      s.port(), "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" +
                    std::string(100, 'c'));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST(Server, OptionsStarAndAbsoluteForm) {
  TestServer s(echo);
  auto star = testhttp::roundTrip(s.port(), "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(star);
  EXPECT_EQ(star->status, 200);
  // The echo handler writes text for any request it gets, so an empty body shows that the server
  // answered this one itself.
  EXPECT_EQ(star->body, "");
  // An absolute target is reduced to its path and query, and the escaped slash in x%2Fy becomes a
  // real one in the decoded path.
  auto abs = testhttp::get(s.port(), "http://t/x%2Fy?q=1");
  ASSERT_TRUE(abs);
  EXPECT_NE(abs->body.find("path=/x/y\n"), std::string::npos);
  EXPECT_NE(abs->body.find("query=q=1\n"), std::string::npos);
}

TEST(Server, ExpectContinueGetsAnInterimAnswer) {
  TestServer s(echo);
  Conn c(s.port());
  ASSERT_TRUE(
      c.send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  // The body is held back until this interim answer is in; a server that waited for the body first
  // would leave both sides waiting.
  auto interim = c.read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.send("abc"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("body=abc\n"), std::string::npos);
}

// Collects log lines for as long as it lives. The sink keeps a pointer to this object, so a test
// must declare it before the server: locals are destroyed in reverse order, and the server is then
// gone before the sink is removed.
class LogCapture {
 public:
  LogCapture() {
    core::setLogSink([this](std::string_view line) {
      // Lines can be logged from server threads while the test reads, so the list is locked on
      // both sides.
      std::lock_guard lock(mu_);
      // The view is copied into a string, since the text it points to need not outlive the call.
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { core::setLogSink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(Server, AbandonedRequestClosesWithoutAnswerAndServingGoesOn) {
  LogCapture log;
  TestServer s([](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/abandon") {
      // This half is written before the abandon on purpose: the client must see none of it, which
      // pending() confirms below.
      w.write("half an answer");
      w.abandon("template: base: unexpected EOF\nsecond line");
      return;
    }
    // An exception that leaves the handler ends the same way as an abandon: the connection closes
    // without a byte and one line is logged.
    if (r.path == "/throw") throw std::runtime_error("handler blew up");
    w.write("fine");
  });
  for (const char* path : {"/abandon", "/throw"}) {
    Conn c(s.port());
    ASSERT_TRUE(c.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_TRUE(c.closedByPeer()) << path;
    EXPECT_EQ(c.pending(), "") << path;
  }
  auto after = testhttp::get(s.port(), "/");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "fine");

  auto lines = log.lines();
  // One line for each failed request; the good request that follows them adds none.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("http: abandoned request from 127.0.0.1:"), std::string::npos);
  // The newline inside the message must come out as a backslash and an n, so that one event stays
  // one log line.
  EXPECT_NE(lines[0].find(": template: base: unexpected EOF\\nsecond line\n"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(": handler blew up"), std::string::npos);
}

TEST(Server, TimeOutsCutSlowAndIdleClients) {
  auto opts = testhttp::testOptions();
  opts.headerTimeout = 200ms;
  opts.bodyTimeout = 200ms;
  opts.idleTimeout = 200ms;
  std::atomic<int> calls{0};
  TestServer s([&](http::ResponseWriter& w, http::Request&) { ++calls, w.write("ok"); }, opts);
  {
    Conn slowHeader(s.port());
    // The blank line that ends the head is missing, so the header time-out applies.
    ASSERT_TRUE(slowHeader.send("GET / HTTP/1.1\r\nHost: t\r\n"));
    EXPECT_TRUE(slowHeader.closedByPeer(5s));
  }
  {
    Conn slowBody(s.port());
    // Two of the ten promised bytes arrive, so the head is complete and the body time-out applies.
    ASSERT_TRUE(slowBody.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nab"));
    EXPECT_TRUE(slowBody.closedByPeer(5s));
  }
  {
    Conn idle(s.port());
    ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto r = idle.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
    // Nothing more is sent after the answer, which leaves the idle time-out to close the
    // connection.
    EXPECT_TRUE(idle.closedByPeer(5s));
  }
  // Only the idle client sent a whole request; the two slow ones must not have reached the
  // handler.
  EXPECT_EQ(calls.load(), 1);
}

TEST(Server, WriteTimeOutCutsAClientThatNeverReads) {
  auto opts = testhttp::testOptions();
  opts.writeTimeout = 300ms;
  // 64 MiB is meant to be far more than the socket buffers take, so the server's write stalls
  // while the client does not read.
  constexpr std::size_t size = 64 * 1024 * 1024;
  TestServer s([](http::ResponseWriter& w, http::Request&) { w.body().assign(size, 'x'); }, opts);
  Conn c(s.port());
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(1500ms);  // not reading, well past the write time-out
  EXPECT_TRUE(c.closedByPeer(5s));
  // Less than the full body came through, so the connection was cut in the middle of the answer
  // and did not merely close after it.
  EXPECT_LT(c.pending().size(), size);
}

TEST(Server, HandlersRunOnABoundedPool) {
  auto opts = testhttp::testOptions();
  opts.workerThreads = 2;
  std::atomic<int> running{0}, peak{0};
  TestServer s(
      [&](http::ResponseWriter& w, http::Request&) {
        int now = ++running;
        int p = peak.load();
        // Raises peak to now without losing a higher value from another thread. A failed exchange
        // reloads p, so the loop ends once the exchange succeeds or p has reached now.
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        // Long enough for handlers on both workers to overlap, without which the peak could stay
        // at 1.
        std::this_thread::sleep_for(100ms);
        --running;
        w.write("done");
      },
      opts);
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&] {
      auto r = testhttp::get(s.port(), "/");
      if (r && r->body == "done") ++ok;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 6);
  // Equality checks both directions: the pool stays within two and also really uses its second
  // thread.
  EXPECT_EQ(peak.load(), 2);  // six blocking handlers, never more than two at once
}

TEST(Server, InlineRequestsAreServedWhileEveryWorkerIsBusy) {
  auto opts = testhttp::testOptions();
  opts.workerThreads = 1;
  // Decides by path which requests skip the worker pool. Only those can be answered while the
  // single worker is stuck.
  opts.runsInline = [](const http::Request& r) { return r.path.starts_with("/static/"); };
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  TestServer s(
      [&](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/stuck") {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return release; });
        }
        w.write("served " + r.path);
      },
      opts);
  std::thread stuck([&] {
    auto r = testhttp::get(s.port(), "/stuck");
    EXPECT_TRUE(r && r->body == "served /stuck");
  });
  std::this_thread::sleep_for(200ms);  // the only worker is now held
  auto inlineAnswer = testhttp::get(s.port(), "/static/a.css");
  EXPECT_TRUE(inlineAnswer && inlineAnswer->status == 200 &&
              inlineAnswer->body == "served /static/a.css");
  {
    // The flag is changed under the mutex that the waiting handler uses, so the change cannot slip
    // in between its check and its sleep.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  stuck.join();
}

// The connection resumes on its own executor when its handler is done: a fast page is
// answered while slow ones hold the other workers and more wait for a worker.
TEST(Server, AFinishedAnswerDoesNotWaitBehindQueuedRequests) {
  auto opts = testhttp::testOptions();
  opts.workerThreads = 2;
  // Guards releaseSlow, fastMayFinish and slowStarted, the state that the handlers and the test
  // share.
  std::mutex mu;
  std::condition_variable cv;
  bool releaseSlow = false, fastMayFinish = false;
  int slowStarted = 0;
  TestServer s(
      [&](http::ResponseWriter& w, http::Request& r) {
        std::unique_lock lock(mu);
        if (r.path == "/slow") {
          ++slowStarted;
          cv.notify_all();
          cv.wait(lock, [&] { return releaseSlow; });
        } else {
          cv.wait(lock, [&] { return fastMayFinish; });
        }
        w.write("done " + r.path);
      },
      opts);
  auto wait = [&](auto done) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return done();
  };
  // Held by pointer so that connections can be added to the vector while the earlier ones stay
  // open.
  std::vector<std::unique_ptr<Conn>> slow;
  auto sendSlow = [&] {
    slow.push_back(std::make_unique<Conn>(s.port()));
    return slow.back()->send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
  };
  ASSERT_TRUE(sendSlow());
  // The first slow request must hold a worker before the fast one is sent.
  ASSERT_TRUE(wait([&] { std::lock_guard l(mu); return slowStarted == 1; }));
  Conn fast(s.port());
  ASSERT_TRUE(fast.send("GET /fast HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Two busy workers mean that the fast handler has started. If the other slow requests were sent
  // sooner, one of them could take its place and the fast one would sit in the queue.
  ASSERT_TRUE(wait([&] { return s.server().busyWorkers() == 2; }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sendSlow());
  // With three requests queued, a connection that needed a free worker to send its answer would
  // wait behind them.
  ASSERT_TRUE(wait([&] { return s.server().queuedRequests() == 3; }));

  {
    std::lock_guard lock(mu);
    fastMayFinish = true;
  }
  cv.notify_all();
  auto finished = std::chrono::steady_clock::now();
  auto r = fast.read();  // waits up to 5 s
  auto answeredAfter = std::chrono::steady_clock::now() - finished;
  {
    // The slow handlers are let go before the answer is asserted, so a failure does not leave the
    // test with its workers still blocked.
    std::lock_guard lock(mu);
    releaseSlow = true;
  }
  cv.notify_all();
  ASSERT_TRUE(r) << "no answer while the slow requests held every worker";
  EXPECT_EQ(r->body, "done /fast");
  // Bounds the time from the permission to finish to the answer in hand, all of it while the slow
  // requests still held their worker and the queue.
  EXPECT_LT(answeredAfter, 2s);
  for (auto& c : slow) {
    auto sr = c->read();
    ASSERT_TRUE(sr);
    EXPECT_EQ(sr->body, "done /slow");
  }
}

TEST(Server, ListenAddresses) {
  http::Server s([](http::ResponseWriter&, http::Request&) {});
  auto noColon = s.listen("8080");
  ASSERT_FALSE(noColon);
  EXPECT_EQ(noColon.error(), "listen tcp: address 8080: missing port in address");
  // An out-of-range port is named alone, as the Go resolver does.
  for (const char* bad : {":70000", "127.0.0.1:70000", ":-1", ":99999999999999999999"}) {
    auto badPort = s.listen(bad);
    ASSERT_FALSE(badPort);
    std::string port = std::string(bad).substr(std::string(bad).rfind(':') + 1);
    EXPECT_EQ(badPort.error(), "listen tcp: address " + port + ": invalid port");
  }

  // Keeps its port bound until the end of the test, which makes the second server's listen fail
  // for certain.
  TestServer taken([](http::ResponseWriter&, http::Request&) {});
  http::Server second([](http::ResponseWriter&, http::Request&) {});
  auto busy = second.listen("127.0.0.1:" + std::to_string(taken.port()));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "listen tcp 127.0.0.1:" + std::to_string(taken.port()) +
                              ": bind: address already in use");

  // ":port" listens on every interface, loopback included.
  http::Server all([](http::ResponseWriter& w, http::Request&) { w.write("all"); });
  // Port 0 lets the system choose a free port; port() then tells which one it was.
  ASSERT_TRUE(all.listen(":0"));
  all.start();
  auto r = testhttp::get(all.port(), "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "all");
}

}  // namespace

namespace {

// Handlers that wait on "the network" (core::waitFor) until the test lets them go.
class Waits {
 public:
  // Suspends the calling handler and stores the callback that continues it. The handler goes on
  // after releaseAll() has called that callback.
  void wait() {
    core::waitFor([this](core::Resume resume) {
      std::lock_guard lock(mu_);
      pending_.push_back(std::move(resume));
    });
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return pending_.size();
  }
  void releaseAll() {
    // The list is swapped out under the lock and called after it is dropped, so a handler that
    // resumes can use this object without a deadlock. Emptying it also means that no callback is
    // called twice.
    std::vector<core::Resume> all;
    {
      std::lock_guard lock(mu_);
      all.swap(pending_);
    }
    for (auto& r : all) r();
  }

 private:
  std::mutex mu_;
  std::vector<core::Resume> pending_;
};

bool eventuallyTrue(const std::function<bool()>& done) {
  // Twenty seconds is an upper bound for slow machines; the loop ends as soon as the condition
  // holds.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return done();
}

}  // namespace

// Two worker threads carry twenty handlers waiting on the network, keep each one's
// request log fields its own across the wait, and still serve a fast page meanwhile.
TEST(Server, WaitingHandlersHoldNoThread) {
  auto opts = testhttp::testOptions();
  opts.workerThreads = 2;
  Waits waits;
  TestServer s(
      [&](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/fast") {
          w.write("fast");
          return;
        }
        // The id is the request's own path, which differs for every slow client, so a mix-up of
        // log fields between handlers shows in the answer.
        core::RequestLogScope scope({.id = r.path});
        waits.wait();
        // Looked up after the wait, when other handlers have used the same threads. A null result
        // is written as "none" and fails the client's comparison.
        const auto* mine = core::currentRequest();
        w.write(mine ? mine->id : "none");
      },
      opts);
  constexpr int kSlow = 20;
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < kSlow; ++i)
    clients.emplace_back([&, i] {
      auto path = "/slow" + std::to_string(i);
      auto r = testhttp::get(s.port(), path);
      if (r && r->status == 200 && r->body == path) ++ok;
    });
  // All twenty must be waiting at the same moment, which two threads could not manage if a wait
  // kept its thread.
  ASSERT_TRUE(eventuallyTrue([&] { return waits.count() == kSlow; }));
  // Waiting handlers still count as busy, so this reads 20 although there are two worker threads.
  EXPECT_EQ(s.server().busyWorkers(), static_cast<std::size_t>(kSlow));
  auto fast = testhttp::get(s.port(), "/fast");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->status, 200) << "refused while every handler waits";
  EXPECT_EQ(fast->body, "fast");
  EXPECT_EQ(waits.count(), static_cast<std::size_t>(kSlow)) << "the slow ones are still waiting";
  // Has to come before the joins, because the client threads end only when their answers arrive.
  waits.releaseAll();
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), kSlow);
}

// A stop begun while handlers wait on the network still answers them.
TEST(Server, StopAnswersHandlersStillWaiting) {
  auto opts = testhttp::testOptions();
  opts.workerThreads = 1;
  Waits waits;
  auto server = std::make_unique<http::Server>(
      [&](http::ResponseWriter& w, http::Request&) {
        waits.wait();
        w.write("answered");
      },
      opts);
  ASSERT_TRUE(server->listen("127.0.0.1:0"));
  auto port = server->port();
  std::thread serving([&] { EXPECT_TRUE(server->serve()); });
  // Sized beforehand, so each client thread fills its own element and needs no lock; the results
  // are read after the joins.
  std::vector<std::optional<testhttp::RawResponse>> answers(3);
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i)
    clients.emplace_back([&, i] { answers[i] = testhttp::get(port, "/"); });
  // The stop must find all three requests inside the handler, parked by the single worker, and not
  // still in the queue.
  ASSERT_TRUE(eventuallyTrue([&] { return waits.count() == 3; }));
  server->shutdown();
  // Gives the stop time to get under way, so the handlers resume in a server that is already
  // closing.
  std::this_thread::sleep_for(100ms);
  waits.releaseAll();
  for (auto& t : clients) t.join();
  // serve() returns once the stop is complete, and its result is checked on that thread, so the
  // waiting handlers must not have turned the stop into an error.
  serving.join();
  for (const auto& a : answers) {
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "answered");
  }
}
