// The orderly stop: nothing new is taken, waiting connections close, requests in
// flight finish, and the wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "raw_client.hpp"
#include "test_server.hpp"

namespace {

using testhttp::Conn;
using namespace std::chrono_literals;

// A handler that holds each request until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;

  void pass() {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return waiting >= n; });
  }
};

// A server run by serve() on its own thread, as main runs it.
struct Served {
  http::Server server;
  std::future<std::expected<void, std::string>> result;
  explicit Served(http::Handler h, http::ServerOptions o) : server(std::move(h), std::move(o)) {
    auto r = server.listen("127.0.0.1:0");
    if (!r) throw std::runtime_error(r.error());
    result = std::async(std::launch::async, [this] { return server.serve(); });
  }
};

TEST(ServerShutdown, RequestsInFlightFinishAndEverythingElseCloses) {
  Gate gate;
  auto opts = testhttp::testOptions();
  opts.shutdownTimeout = 10s;
  Served s(
      [&](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/slow") gate.pass();
        w.write("answer for " + r.path);
      },
      opts);
  unsigned short port = s.server.port();

  Conn idle(port);  // kept alive after one answer, then waiting
  ASSERT_TRUE(idle.send("GET /first HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(idle.read());
  Conn fresh(port);  // connected, nothing sent yet
  Conn slow(port);
  ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  Conn partial(port);  // a request begun before the stop, not finished by it
  ASSERT_TRUE(partial.send("GET /partial HTTP/1.1\r\nHo"));
  ASSERT_TRUE(gate.waitFor(1));
  std::this_thread::sleep_for(100ms);  // the partial head has reached the server

  s.server.shutdown();
  EXPECT_TRUE(idle.closedByPeer(2s));
  EXPECT_EQ(idle.pending(), "");
  EXPECT_TRUE(fresh.closedByPeer(2s));
  EXPECT_EQ(fresh.pending(), "");

  // Answered at once, without waiting for the rest of its head.
  auto p = partial.read();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 503);
  EXPECT_EQ(p->body, "503 Service Unavailable\n");
  EXPECT_EQ(p->header("Connection"), "close");
  EXPECT_EQ(p->header("Retry-After"), "5");
  EXPECT_TRUE(partial.closedByPeer(2s));

  EXPECT_EQ(s.result.wait_for(300ms), std::future_status::timeout);  // /slow still runs
  gate.release();
  auto r = slow.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "answer for /slow");
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(slow.closedByPeer(2s));

  ASSERT_EQ(s.result.wait_for(5s), std::future_status::ready);
  auto served = s.result.get();
  EXPECT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(s.server.openConnections(), 0u);
  EXPECT_THROW(Conn late(port), std::runtime_error);  // no longer listening
}

// Clients still sending their request (head or body, by length or chunked) when the stop
// begins get 503 at once: a slow sender would otherwise hold the stop for its time-out.
TEST(ServerShutdown, SlowSendersDoNotHoldTheStop) {
  std::atomic<int> calls{0};
  auto opts = testhttp::testOptions();
  opts.headerTimeout = 60s;
  opts.bodyTimeout = 60s;
  opts.shutdownTimeout = 30s;
  Served s([&](http::ResponseWriter& w, http::Request&) { ++calls, w.write("x"); }, opts);
  unsigned short port = s.server.port();
  const std::vector<std::string> begun = {
      "POST /login HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\nab",
      "POST /login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
      "POST /login HTTP/1.1\r\nHost: t\r\nUser-Agent: slo",
  };
  std::vector<std::unique_ptr<Conn>> senders;
  for (const auto& head : begun) {
    senders.push_back(std::make_unique<Conn>(port));
    ASSERT_TRUE(senders.back()->send(head));
  }
  // They keep trickling a byte at a time while the stop begins.
  std::atomic<bool> trickle{true};
  std::thread dripper([&] {
    while (trickle) {
      for (auto& c : senders) ::send(c->fd(), "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(50ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  auto began = std::chrono::steady_clock::now();
  s.server.shutdown();
  std::this_thread::sleep_for(100ms);  // still sending as the answers go out
  trickle = false;
  dripper.join();
  ASSERT_EQ(s.result.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  auto served = s.result.get();
  EXPECT_TRUE(served.has_value()) << served.error();
  for (std::size_t i = 0; i < senders.size(); ++i) {
    auto r = senders[i]->read();
    ASSERT_TRUE(r) << begun[i];
    EXPECT_EQ(r->status, 503) << begun[i];
    EXPECT_EQ(r->header("Connection"), "close") << begun[i];
    EXPECT_TRUE(senders[i]->closedByPeer(2s)) << begun[i];
  }
  EXPECT_EQ(calls.load(), 0);
}

// Requests that arrived whole before the stop, not yet read by a busy I/O thread, are
// served (a restart's last arrivals); none is closed without an answer.
TEST(ServerShutdown, RequestsHereBeforeTheStopAreServed) {
  auto opts = testhttp::testOptions();
  opts.ioThreads = 2;
  opts.runsInline = [](const http::Request& r) { return r.path == "/block"; };
  Served s(
      [&](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/block") std::this_thread::sleep_for(600ms);
        w.write("x");
      },
      opts);
  unsigned short port = s.server.port();
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<Conn>(port));
  std::this_thread::sleep_for(200ms);  // accepted, waiting for their first requests
  std::vector<std::unique_ptr<Conn>> blockers;
  for (int i = 0; i < 2; ++i) blockers.push_back(std::make_unique<Conn>(port));
  for (auto& b : blockers) ASSERT_TRUE(b->send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(200ms);
  for (auto& c : idle) ASSERT_TRUE(c->send("GET /x HTTP/1.1\r\nHost: t\r\n\r\n"));
  s.server.shutdown();
  ASSERT_EQ(s.result.wait_for(10s), std::future_status::ready);
  int unanswered = 0;
  for (auto& c : idle) {
    auto r = c->read();
    if (!r) {
      ++unanswered;
      continue;
    }
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("Connection"), "close");
  }
  EXPECT_EQ(unanswered, 0) << "requests closed without an answer";
  for (auto& b : blockers) {
    auto blocked = b->read();
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->status, 200);
  }
}

TEST(ServerShutdown, WaitIsBoundedByTheShutdownTimeout) {
  Gate gate;
  auto opts = testhttp::testOptions();
  opts.shutdownTimeout = 300ms;
  Served s([&](http::ResponseWriter& w, http::Request&) { gate.pass(), w.write("late"); }, opts);
  Conn stuck(s.server.port());
  ASSERT_TRUE(stuck.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(gate.waitFor(1));
  auto began = std::chrono::steady_clock::now();
  s.server.shutdown();
  ASSERT_EQ(s.result.wait_for(5s), std::future_status::ready);
  auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 3s);
  auto served = s.result.get();
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error(), "http: 1 connection still open after 300ms");
  gate.release();  // lets the worker pool be joined when the server goes
}

TEST(ServerShutdown, WithNothingOpenServeReturnsAtOnce) {
  Served s([](http::ResponseWriter& w, http::Request&) { w.write("x"); }, testhttp::testOptions());
  s.server.shutdown();
  s.server.shutdown();  // a second call changes nothing
  ASSERT_EQ(s.result.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(s.result.get().has_value());
}

TEST(ServerShutdown, ResponsiveWhileServingNotOnceStopped) {
  Served s([](http::ResponseWriter& w, http::Request&) { w.write("x"); }, testhttp::testOptions());
  EXPECT_TRUE(s.server.responsive(2s));
  s.server.shutdown();
  ASSERT_EQ(s.result.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(s.server.responsive(100ms));  // the watchdog stops pinging
}

}  // namespace
