// What a client can make the server hold: every byte it sends counts against a limit,
// however the request is framed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "raw_client.hpp"
#include "test_server.hpp"

namespace {

using testhttp::Conn;
using testhttp::TestServer;
using namespace std::chrono_literals;

// Covers the whole process, so the server and the test's own clients are measured together. The
// kernel reports the value in kB: stoul skips the padding and stops at the unit, so "VmRSS:   2048
// kB" gives 2048 * 1024 = 2097152. The result is 0 if the file or the line cannot be read.
std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// The filler bytes alone are counted in sent, not the head. If even the head cannot be sent,
// answer stays empty and closed stays false, which the caller's checks report as a failure.
struct Flood {
  std::size_t sent = 0;
  std::optional<testhttp::RawResponse> answer;
  bool closed = false;
};

// Sends head, then filler until the server stops taking it or `limit` bytes went out.
Flood flood(unsigned short port, const std::string& head, std::size_t limit) {
  Flood f;
  Conn c(port);
  if (!c.send(head)) return f;
  const std::string chunk(256 * 1024, 'a');
  while (f.sent < limit) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the test process. A send may take part of the chunk, so the count grows by n and
    // not by the chunk size.
    ssize_t n = ::send(c.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    f.sent += static_cast<std::size_t>(n);
  }
  f.answer = c.read();
  f.closed = c.closedByPeer(5s);
  return f;
}

// Both heads stop inside a line that the filler, all 'a', never ends, so the server can neither
// finish the request nor treat the bytes as body. The request head itself is far below 16 KiB; the
// 431 shows that trailer and extension bytes are charged to the same limit.
TEST(ServerLimits, EndlessTrailerOrChunkExtensionIsCutAtTheHeaderLimit) {
  auto opts = testhttp::testOptions();
  opts.maxHeaderBytes = 16 * 1024;
  opts.writeTimeout = 2s;
  std::atomic<int> calls{0};
  TestServer s([&](http::ResponseWriter& w, http::Request&) { ++calls, w.write("ok"); }, opts);
  const std::string chunked = "POST /login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<std::pair<std::string, std::string>> attacks = {
      {"trailer", chunked + "0\r\nX-Trailer: "},
      {"chunk extension", chunked + "1;ext="},
  };
  // Four connections at 300 MiB each would add 1200 MiB if the server kept what it is sent, far
  // above the 32 MiB of growth allowed below.
  constexpr std::size_t kAttempt = 300u << 20;  // per connection
  // Loopback socket buffers take a few MiB that the server never reads.
  constexpr std::size_t kMostAccepted = 32u << 20;
  for (const auto& [name, head] : attacks) {
    // Measured anew for each shape, so memory kept from the first one is not charged to the
    // second.
    std::size_t before = residentBytes();
    std::vector<Flood> floods(4);
    std::vector<std::thread> clients;
    // Each thread writes its own element of floods, which was sized beforehand and does not move
    // while the threads run.
    for (auto& f : floods)
      clients.emplace_back([&, head = head] { f = flood(s.port(), head, kAttempt); });
    // A well-behaved client is served meanwhile.
    auto normal = testhttp::get(s.port(), "/");
    // Joined before the first ASSERT, because that macro returns from the test and destroying a
    // joinable std::thread calls std::terminate.
    for (auto& t : clients) t.join();
    ASSERT_TRUE(normal) << name;
    EXPECT_EQ(normal->body, "ok") << name;
    for (const auto& f : floods) {
      EXPECT_LT(f.sent, kMostAccepted) << name;
      ASSERT_TRUE(f.answer) << name;
      EXPECT_EQ(f.answer->status, 431) << name;
      EXPECT_TRUE(f.closed) << name;
    }
    std::size_t after = residentBytes();
    EXPECT_LT(after, before + (32u << 20)) << name << ": " << before << " -> " << after;
  }
  // Every attacked connection is gone once the server has seen the clients close.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (s.server().openConnections() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.server().openConnections(), 0u);
  // One normal request per shape makes two calls; the eight flooding requests must not have
  // reached the handler.
  EXPECT_EQ(calls.load(), static_cast<int>(attacks.size()));  // the normal requests only
}

// Holds every request until released.
struct Hold {
  // Guards both released and entered, which handlers and the test touch from different threads.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int entered = 0;
  void enter() {
    std::unique_lock lock(mu);
    // Counted before the wait, so count() already includes a handler that is still held.
    ++entered;
    // The predicate covers spurious wake-ups and a release that came first. As released is not set
    // back, handlers that enter later pass straight through.
    cv.wait(lock, [&] { return released; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  // The count does not go down when a handler leaves: it is the number of handlers that have
  // entered so far.
  int count() {
    std::lock_guard lock(mu);
    return entered;
  }
};

// Polls every 5 ms and asks once more after the loop, so a condition that becomes true right at
// the deadline still counts. The predicate runs many times and must be repeatable.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds within = 10s) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return done();
}

TEST(ServerLimits, RequestsBeyondTheQueueGet503WithRetryAfter) {
  auto opts = testhttp::testOptions();
  // One running request plus two queued ones fill the server, which makes the fourth the first to
  // be refused.
  opts.workerThreads = 1;
  opts.maxQueuedRequests = 2;
  Hold hold;
  TestServer s([&](http::ResponseWriter& w, http::Request&) { hold.enter(), w.write("ok"); }, opts);
  std::vector<std::unique_ptr<Conn>> admitted;
  for (int i = 0; i < 3; ++i) {
    admitted.push_back(std::make_unique<Conn>(s.port()));
    ASSERT_TRUE(admitted.back()->send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    // The first request must have left the queue for the worker before the others are sent.
    // Otherwise all three could compete for the two places and one of them would get the 503.
    if (i == 0) {
      ASSERT_TRUE(eventually([&] { return hold.count() == 1; }));
    }
  }
  ASSERT_TRUE(eventually([&] { return s.server().queuedRequests() == 2; }));
  Conn refused(s.port());
  ASSERT_TRUE(refused.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Read while the worker is still held, so the refusal is shown not to wait for a handler. The
  // release follows before any assertion can leave the test.
  auto r = refused.read();
  hold.release();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->header("Retry-After"), "5");
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_EQ(r->body, "503 Service Unavailable\n");
  EXPECT_TRUE(refused.closedByPeer());
  for (auto& c : admitted) {
    auto ok = c->read();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "ok");
  }
  // The three admitted requests entered the handler and the refused one did not.
  EXPECT_EQ(hold.count(), 3);
  EXPECT_EQ(s.server().queuedRequests(), 0u);
}

TEST(ServerLimits, AtTheConnectionCapTheListenerWaitsForOneToClose) {
  auto opts = testhttp::testOptions();
  opts.maxConnections = 2;
  TestServer s([](http::ResponseWriter& w, http::Request&) { w.write("ok"); }, opts);
  const std::string req = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";
  auto a = std::make_unique<Conn>(s.port());
  Conn b(s.port());
  // An answer read on each connection proves that the server has accepted it, so both places are
  // taken before the third client connects.
  for (Conn* c : {a.get(), &b}) {
    ASSERT_TRUE(c->send(req));
    ASSERT_TRUE(c->read());  // kept alive, still counted
  }
  Conn waiting(s.port());  // the kernel takes it into the backlog
  ASSERT_TRUE(waiting.send(req));
  // Connecting and sending succeed without an accept, so silence for 500 ms is the sign that the
  // cap holds.
  EXPECT_FALSE(waiting.fill(500ms)) << "served beyond the cap";
  EXPECT_EQ(s.server().openConnections(), 2u);
  // Destroying the client closes its socket, which frees the place that the waiting connection
  // then takes.
  a.reset();
  auto r = waiting.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  EXPECT_LE(s.server().openConnections(), 2u);
}

// Status 0 stays when a connection ends without a status line or is not finished in time; the test
// accepts neither, as it wants 200 or 503.
struct UploadResult {
  int status = 0;
  std::string retryAfter;
};

// Sends the request on every connection while reading, as browsers do, from one thread
// (so the test's own memory stays small): an early answer is seen even while the body
// is still going out. Counts each connection done (answered or closed) in `finished`.
std::vector<UploadResult> uploadAll(unsigned short port, std::size_t n, const std::string& request,
                                    std::atomic<std::size_t>& finished) {
  // The vectors share one index: element i of each belongs to connection i.
  std::vector<UploadResult> out(n);
  std::vector<std::unique_ptr<Conn>> conns;
  std::vector<std::size_t> sent(n, 0);
  std::vector<std::string> in(n);
  std::vector<bool> done(n, false);
  // Sockets are made non-blocking because one thread drives them all: a send that waited for a
  // full buffer would stall every other upload.
  for (std::size_t i = 0; i < n; ++i) {
    conns.push_back(std::make_unique<Conn>(port));  // beyond the cap: the kernel's backlog
    ::fcntl(conns[i]->fd(), F_SETFL, ::fcntl(conns[i]->fd(), F_GETFL) | O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (finished < n && std::chrono::steady_clock::now() < deadline) {
    // Rebuilt each round without the finished connections, so positions in fds differ from
    // connection numbers and which maps them back. With 0 and 2 done out of four, which is {1, 3}.
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < n; ++i) {
      if (done[i]) continue;
      // POLLOUT is asked for only while bytes remain. A finished sender is almost always writable
      // and would make poll return at once, turning the loop into a spin.
      short events = POLLIN | (sent[i] < request.size() ? POLLOUT : 0);
      fds.push_back({conns[i]->fd(), events, 0});
      which.push_back(i);
    }
    // The 100 ms limit brings the loop back to its deadline check even when no socket is ready.
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      std::size_t i = which[k];
      bool end = false;
      // Reading goes before writing, so an early 503 ends the upload instead of being noticed
      // after the whole body is out.
      if (fds[k].revents & POLLIN) {
        char buf[4096];
        ssize_t got = ::recv(fds[k].fd, buf, sizeof buf, 0);
        if (got > 0) in[i].append(buf, static_cast<std::size_t>(got));
        // The blank line after the headers is enough, as just the status and Retry-After are
        // wanted. A close or a read error ends the connection too.
        end = got <= 0 || in[i].find("\r\n\r\n") != std::string::npos;
      } else if (fds[k].revents & POLLOUT) {
        std::string_view rest = std::string_view(request).substr(sent[i], 256 * 1024);
        ssize_t put = ::send(fds[k].fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (put > 0) sent[i] += static_cast<std::size_t>(put);
        // EAGAIN means a full socket buffer and is tried again. Any other error marks the body as
        // sent, which stops the writing but still lets an answer be read.
        if (put < 0 && errno != EAGAIN) sent[i] = request.size();  // the server stopped reading
      } else if (fds[k].revents & (POLLERR | POLLHUP)) {
        end = true;
      }
      if (!end) continue;
      done[i] = true;
      // Closing at once matters: it frees a place under the connection cap for a client still in
      // the backlog.
      conns[i].reset();
      const std::string& r = in[i];
      // "HTTP/1.1 " is 9 characters, so the code sits at 9 to 11 and the text must hold at least
      // 12.
      if (r.size() >= 12 && r.starts_with("HTTP/1.1 ")) out[i].status = std::stoi(r.substr(9, 3));
      auto at = r.find("\r\nRetry-After: ");
      if (at != std::string::npos)
        out[i].retryAfter = r.substr(at + 15, r.find("\r\n", at + 2) - at - 15);
      ++finished;
    }
  }
  return out;
}

// Many clients each sending a large body: the connections, the bytes held for bodies and
// so the resident size stay within their bounds; what does not fit is refused at once.
TEST(ServerLimits, ManyLargeBodiesStayWithinTheBufferedBound) {
  // Eight bodies of 1 MiB fill the 8 MiB budget, so 8 of the 96 clients should succeed and 88 be
  // refused.
  constexpr std::size_t kBody = 1u << 20, kBudget = 8u << 20, kConnections = 32, kClients = 96;
  auto opts = testhttp::testOptions();
  opts.workerThreads = 16;  // every body that fits reaches a handler
  opts.maxConnections = kConnections;
  opts.maxBodyBytes = kBody;
  opts.maxBufferedBodyBytes = kBudget;
  opts.bodyTimeout = 30s;
  Hold hold;
  TestServer s(
      [&](http::ResponseWriter& w, http::Request& r) {
        hold.enter();
        w.write(std::to_string(r.body.size()));
      },
      opts);
  const std::string body(kBody, 'b');
  const std::string head = "POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                           std::to_string(kBody) + "\r\n\r\n";
  std::size_t before = residentBytes();
  std::atomic<bool> sampling{true};
  // Written by the sampler thread alone and read after it is joined, so these plain variables need
  // no lock.
  std::size_t peakRss = before, peakOpen = 0, peakBuffered = 0;
  std::thread sampler([&] {
    while (sampling) {
      peakRss = std::max(peakRss, residentBytes());
      peakOpen = std::max(peakOpen, s.server().openConnections());
      peakBuffered = std::max(peakBuffered, s.server().bufferedBodyBytes());
      std::this_thread::sleep_for(5ms);
    }
  });
  std::atomic<std::size_t> finished{0};
  std::vector<UploadResult> results;
  std::thread clients([&] { results = uploadAll(s.port(), kClients, head + body, finished); });
  // Everything that did not fit has its answer while the bodies that did are held.
  EXPECT_TRUE(eventually([&] { return finished + hold.count() == kClients; }, 90s))
      << finished << " finished, " << hold.count() << " held, " << s.server().openConnections()
      << " open, " << s.server().bufferedBodyBytes() << " bytes";
  // Up to here the eight accepted bodies stay in memory, which keeps the budget full while the
  // other clients are answered.
  hold.release();
  clients.join();
  sampling = false;
  sampler.join();

  int ok = 0;
  for (const auto& r : results) {
    if (r.status == 200) {
      ++ok;
    } else {
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.retryAfter, "5");
    }
  }
  EXPECT_EQ(ok, static_cast<int>(kBudget / kBody));
  EXPECT_EQ(ok, hold.count());
  EXPECT_LE(peakOpen, kConnections);
  EXPECT_LE(peakBuffered, kBudget);
  // Bodies, plus per connection its buffer and parsed head, plus what the sanitizer's
  // quarantine keeps of the connections that came and went; unbounded, the 96 bodies
  // alone would take 96 MiB.
  std::size_t bound = kBudget + kConnections * (2 * opts.maxHeaderBytes + 8192) + (40u << 20);
  // peakRss starts at before and only grows, so the unsigned subtraction cannot wrap.
  EXPECT_LT(peakRss - before, bound) << before << " -> " << peakRss;
  EXPECT_TRUE(eventually([&] { return s.server().bufferedBodyBytes() == 0; }));
}

// A refused upload from a client that pauses between sends (a browser among many
// uploads, a slow link) still gets its 503: the server keeps reading and dropping the
// body for a while instead of resetting the connection under the answer.
TEST(ServerLimits, ARefusedUploadThatPausesStillReadsItsAnswer) {
  auto opts = testhttp::testOptions();
  opts.maxBodyBytes = 4u << 20;
  // The 2 MiB body is under the 4 MiB limit for one body but over this 64 KiB for all buffered
  // bodies, so the refusal is a 503 and not a 413.
  opts.maxBufferedBodyBytes = 64 * 1024;
  TestServer s([](http::ResponseWriter& w, http::Request&) { w.write("taken"); }, opts);
  constexpr std::size_t kBody = 2u << 20;
  Conn c(s.port());
  ASSERT_TRUE(c.send("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                     std::to_string(kBody) + "\r\n\r\n"));
  const std::string chunk(128 * 1024, 'a');
  std::size_t sent = 0;
  // Two rounds of four sends put out at most 8 * 128 KiB = 1 MiB, half the declared length. The
  // answer therefore has to come without the end of the body.
  for (int pause = 0; pause < 2 && sent < kBody; ++pause) {
    for (int i = 0; i < 4 && sent < kBody; ++i) {
      ssize_t n = ::send(c.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << "reset while sending, after " << sent << " bytes";
      sent += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(1200ms);
  }
  auto r = c.read();
  ASSERT_TRUE(r) << "no answer after " << sent << " bytes";
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->header("Retry-After"), "5");
}

TEST(ServerLimits, WithinTheLimitsChunkedBodiesAndTrailersPass) {
  auto opts = testhttp::testOptions();
  opts.maxHeaderBytes = 1024;
  opts.maxBodyBytes = 64 * 1024;
  TestServer s([](http::ResponseWriter& w, http::Request& r) { w.write(std::to_string(r.body.size())); },
               opts);
  // The body is far larger than the header limit: only its framing counts there.
  std::string req = "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Hex 1000 is 4096, so 15 chunks carry 61440 bytes, under the 65536 allowed. The framing costs
  // 19 bytes a chunk, 285 in all, and with the head and the 500-byte trailer still fits in 1024.
  for (int i = 0; i < 15; ++i) req += "1000;name=value\r\n" + std::string(4096, 'b') + "\r\n";
  req += "0\r\nX-Trailer: " + std::string(500, 't') + "\r\n\r\n";
  Conn c(s.port());
  ASSERT_TRUE(c.send(req));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, std::to_string(15 * 4096));
}

TEST(ServerLimits, FormsPastTheirBoundsAreRefusedBeforeTheHandler) {
  std::atomic<int> calls{0};
  TestServer s([&](http::ResponseWriter& w, http::Request& r) {
    // Counted before form() is called, so a refusal made from inside the handler would show up in
    // calls.
    ++calls;
    w.write("fields=" + std::to_string(r.form().size()));
  });
  auto multipart = [](std::size_t boundaryLength, std::size_t parts) {
    std::string b(boundaryLength, 'x');
    std::string body;
    for (std::size_t i = 0; i < parts; ++i)
      body += "--" + b + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
              "\"\r\n\r\nv\r\n";
    body += "--" + b + "--\r\n";
    return std::make_pair("multipart/form-data; boundary=" + b, body);
  };
  auto urlencoded = [](std::size_t fields) {
    std::string body;
    for (std::size_t i = 0; i < fields; ++i)
      body += (i ? "&f" : "f") + std::to_string(i) + "=v";
    return std::make_pair(std::string("application/x-www-form-urlencoded"), body);
  };
  struct Case {
    std::string name;
    std::pair<std::string, std::string> form;
    int status;
    std::string body;
  };
  // Each bound is tried at its last allowed value and one past it, so a limit that is off by one
  // fails on one side or the other.
  const std::vector<Case> cases = {
      {"70-character boundary", multipart(70, 2), 200, "fields=2"},
      {"71-character boundary", multipart(71, 2), 400,
       "400 Bad Request: multipart boundary longer than 70 characters\n"},
      {"1000 parts", multipart(10, 1000), 200, "fields=1000"},
      {"1001 parts", multipart(10, 1001), 400, "400 Bad Request: more than 1000 multipart parts\n"},
      {"1000 fields", urlencoded(1000), 200, "fields=1000"},
      {"1001 fields", urlencoded(1001), 400, "400 Bad Request: more than 1000 form fields\n"},
  };
  int handled = 0;
  for (const auto& c : cases) {
    const auto& [type, body] = c.form;
    auto r = testhttp::roundTrip(s.port(), "POST /login HTTP/1.1\r\nHost: t\r\nContent-Type: " +
                                               type + "\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    if (c.status == 200) ++handled;
  }
  EXPECT_EQ(calls.load(), handled);
}

TEST(ServerLimits, EveryAnswerForbidsTypeSniffing) {
  auto opts = testhttp::testOptions();
  // Small enough that the last request, with a 400-byte field, is refused for its header size. The
  // list thus mixes answers written by the handler with answers the server makes itself.
  opts.maxHeaderBytes = 256;
  TestServer s([](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/redirect") {
      w.header().set("Location", "/");
      w.writeHeader(303);
      return;
    }
    w.write("<p>sniffed as HTML");
  }, opts);
  for (const std::string& req : std::vector<std::string>{
           "GET / HTTP/1.1\r\nHost: t\r\n\r\n",
           "GET /redirect HTTP/1.1\r\nHost: t\r\n\r\n",
           "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n",
           "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(400, 'a') + "\r\n\r\n",
       }) {
    auto r = testhttp::roundTrip(s.port(), req);
    ASSERT_TRUE(r) << req;
    EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff") << req;
  }
}

}  // namespace
